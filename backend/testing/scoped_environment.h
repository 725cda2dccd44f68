#pragma once
// Environment variables set for one test and put back as they were when it ends, also when a
// failed assertion returns early (header-only, never linked into the program). The environment
// belongs to the whole process: a variable left behind changes every later test in the binary.
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::testing {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    // Only the value before the first change is kept: that is the one to put back.
    void remember(const std::string& name) {
        for (const auto& [n, v] : saved_)
            if (n == name) return;
        const char* value = ::getenv(name.c_str());
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vantrel::testing
