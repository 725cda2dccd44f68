#pragma once
// A throwaway logbook for benchmarks: a new collection in a fresh folder under /tmp, secrets kept
// in memory, the folder removed when the logbook goes out of scope.
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "crypto/memory_storage.h"
#include "projection/port.h"
#include "store/store.h"

namespace vantrel::bench {

struct Logbook {
    std::filesystem::path dir;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    store::Store store;
    projection::Projection projection;

    // `name` tells the benchmarks' folders apart: /tmp/vantrel-<name>-bench-XXXXXX.
    explicit Logbook(const std::string& name)
        : dir(make_dir(name)), store(store::create_profile(dir / "log", "Bench", true, storage)) {}
    ~Logbook() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    Logbook(const Logbook&) = delete;
    Logbook& operator=(const Logbook&) = delete;

private:
    static std::filesystem::path make_dir(const std::string& name) {
        std::string pattern = "/tmp/vantrel-" + name + "-bench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::filesystem::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
        return pattern;
    }
};

}  // namespace vantrel::bench
