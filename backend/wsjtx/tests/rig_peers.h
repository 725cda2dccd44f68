#pragma once
// Peers for the rigctld tests on loopback: Debian's rigctld with its dummy rig, and a scripted
// TCP peer of ours for the error paths rigctld never takes.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

extern char** environ;

namespace vantrel::wsjtx::testing {

// A port nothing listens on right now.
inline uint16_t free_tcp_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

inline bool accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// rigctld -m 1 (the dummy rig) on 127.0.0.1; stopped by its pid.
struct Rigctld {
    uint16_t port = free_tcp_port();
    pid_t pid = -1;
    Rigctld() { start(); }
    ~Rigctld() { stop(); }
    void start() {
        const std::string p = std::to_string(port);
        char* argv[] = {
            const_cast<char*>("rigctld"),   const_cast<char*>("-m"), const_cast<char*>("1"),       const_cast<char*>("-T"),
            const_cast<char*>("127.0.0.1"), const_cast<char*>("-t"), const_cast<char*>(p.c_str()), nullptr};
        posix_spawn(&pid, "/usr/bin/rigctld", nullptr, nullptr, argv, environ);
        for (int i = 0; i < 100 && !accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // rigctld resets a client that arrives while the probe is leaving.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// Accepts connections on 127.0.0.1 and runs `script` on each, one at a time, on its own thread.
struct ScriptedPeer {
    int listener = -1;
    uint16_t port = 0;
    std::thread thread;
    ScriptedPeer(std::function<void(int)> script) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 4);
        socklen_t n = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        thread = std::thread([this, script = std::move(script)] {
            for (;;) {
                const int fd = accept(listener, nullptr, nullptr);
                if (fd < 0) return;
                script(fd);
                close(fd);
            }
        });
    }
    ~ScriptedPeer() {
        shutdown(listener, SHUT_RDWR);
        close(listener);
        thread.join();
    }
};

// Reads what the client sent up to `lines` line feeds.
inline std::string read_request(int fd, int lines) {
    std::string got;
    char c;
    while (lines > 0 && recv(fd, &c, 1, 0) == 1) {
        got += c;
        if (c == '\n') --lines;
    }
    return got;
}

inline void send_text(int fd, const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Makes the close of `fd` a reset, as rigctld does to a client arriving while its last one leaves.
inline void reset_on_close(int fd) {
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

}  // namespace vantrel::wsjtx::testing
