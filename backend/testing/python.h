#pragma once
// Runs the independent Python checks of the tests (header-only, never linked into the program).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

// The tests that check against Python mostly want these two as well.
#include "testing/outcome.h"
#include "testing/temp_dir.h"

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

}  // namespace vantrel::testing
