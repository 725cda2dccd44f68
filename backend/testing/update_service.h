#pragma once
// The HTTPS stand-in of the update service (tools/tests/update_service.py) for C++ tests: started
// in a fresh folder with its own certificate, answering as the test scripts it, recording every
// request. Header-only, never linked into the program.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/python.h"
#include "testing/source_path.h"

extern char** environ;

namespace vantrel::testing {

class UpdateService {
public:
    UpdateService() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        const std::string folder = dir_.path.string();
        // Found from this header's own place, so that a test runs from any folder.
        const std::string script =
            (source_path(__FILE__).parent_path() / "../../tools/tests/update_service.py").lexically_normal().string();
        const char* argv[] = {"/usr/bin/python3", script.c_str(), "--dir", folder.c_str(), nullptr};
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
        stdin_ = fds[1];
        if (rc != 0) throw std::runtime_error("cannot start the update service stand-in");
        const auto port_file = dir_.path / "port";
        for (int i = 0; i < 200 && !std::filesystem::exists(port_file); ++i) {
            // A stand-in that ended (its script missing, say) is reported at once, not after the wait.
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                close(stdin_);
                throw std::runtime_error(std::string("the update service stand-in ended at its start: ") + argv[1]);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::ifstream in(port_file);
        in >> port_;
        if (!port_) {
            close(stdin_);
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            throw std::runtime_error("the update service stand-in did not start");
        }
    }
    ~UpdateService() {
        close(stdin_);  // it ends when its input closes
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/v1/latest") const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    // The certificate to trust (VANTREL_EXTRA_CA).
    std::string ca() const { return (dir_.path / "cert.pem").string(); }
    // {"queue":[...],"default":{...}} as the stand-in reads it.
    void script(const std::string& json) const {
        const auto tmp = dir_.path / "script.json.new";
        std::ofstream(tmp) << json;
        std::filesystem::rename(tmp, dir_.path / "script.json");
    }
    // One JSON line per request received so far.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::ifstream in(dir_.path / "requests.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    TempDir dir_;
    pid_t pid_ = 0;
    int stdin_ = -1;
    int port_ = 0;
};

}  // namespace vantrel::testing
