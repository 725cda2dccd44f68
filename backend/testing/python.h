#pragma once
// Test helpers shared by every module's tests (header-only, never linked into the program).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "json/error.h"

namespace vantrel::testing {

// Runs a script under /usr/bin/python3 with `input` on its standard input and gives its standard
// output. The interpreter is named explicitly: one earlier on PATH may lack Debian's modules
// (python3-nacl, python3-argon2) that the independent checks use.
inline std::string run_python(const std::string& script, const std::string& input = "") {
    auto temp = [](const std::string& contents, const char* suffix) {
        std::string path = std::string("/tmp/vantrel-test-XXXXXX") + suffix;
        const int fd = mkstemps(path.data(), static_cast<int>(std::string(suffix).size()));
        if (fd < 0) throw std::runtime_error("cannot create a temporary file");
        close(fd);
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    };
    const std::string script_path = temp(script, ".py");
    const std::string input_path = temp(input, ".in");
    const std::string command = "/usr/bin/python3 " + script_path + " < " + input_path;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start python3");
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    const int status = pclose(pipe);
    std::remove(script_path.c_str());
    std::remove(input_path.c_str());
    if (status != 0) throw std::runtime_error("python3 failed: " + out);
    return out;
}

// A fresh temporary folder, removed with everything in it when the test is done.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/vantrel-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// The message of the Error `f` throws, or "ok".
template <class F>
std::string outcome(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "ok";
}

}  // namespace vantrel::testing
