/*
 * Runs a Python script in a child process and returns what it printed. run_python stores the
 * script and its input through temp_file, starts the interpreter with the input file as stdin, and
 * reads the pipe to its end. pclose then waits for the child, so both files can go before a
 * non-zero status is turned into an exception carrying the output.
 */
#include "python_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vantrel::crypto::testing {
namespace {

std::string temp_file(const std::string& contents, const char* suffix) {
    std::string path = "/tmp/vantrel-crypto-XXXXXX";
    path += suffix;
    std::string buf = path;
    // mkstemps fills in the six X's in place and needs the suffix length to find them: 3 for
    // ".py".
    const int fd = mkstemps(buf.data(), static_cast<int>(std::string(suffix).size()));
    if (fd < 0) throw std::runtime_error("cannot create a temporary file");
    close(fd);
    std::ofstream(buf, std::ios::binary) << contents;
    return buf;
}

}  // namespace

std::string run_python(const std::string& script, const std::string& input) {
    // /usr/bin/python3 explicitly: an interpreter earlier on PATH may lack the Debian modules.
    const std::string script_path = temp_file(script, ".py");
    const std::string input_path = temp_file(input, ".in");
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

}  // namespace vantrel::crypto::testing
