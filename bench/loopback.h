#pragma once
// A TCP listener on 127.0.0.1 at a port the system picks, for benchmarks that sync two devices
// in one run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/error.h"

namespace vantrel::bench {

struct LoopbackListener {
    int fd = -1;
    std::string address;  // "127.0.0.1:<port>"
};

// Throws when the socket cannot be made or bound; nothing is left open then.
inline LoopbackListener listen_on_loopback(int backlog = 1) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) || ::listen(fd, backlog) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len)) {
        if (fd >= 0) ::close(fd);
        throw Error("cannot listen on loopback");
    }
    return {fd, "127.0.0.1:" + std::to_string(ntohs(addr.sin_port))};
}

}  // namespace vantrel::bench
