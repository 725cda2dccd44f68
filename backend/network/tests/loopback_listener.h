/*
 * Opens a TCP socket on the loopback address for a test and hands each incoming connection on as a
 * transport. The constructor already listens, so `address()` can be put into a ticket or dialled
 * before `accept()` is called; such a connection waits in the queue. The object owns the listening
 * descriptor alone, the accepted ones belong to their transports.
 */
#pragma once
// A TCP listener on 127.0.0.1 with a port the system picks, for tests of sessions and sync.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "network/transport.h"

namespace vantrel::network {

struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 8);
        // The port was left at 0 for the system to choose, so the number has to be read back after
        // binding, in network byte order.
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // A copy would close the same descriptor a second time.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { ::close(fd); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    std::unique_ptr<TcpTransport> accept() { return tcp_transport(::accept(fd, nullptr, nullptr), session_times().tcp_initial); }
};

}  // namespace vantrel::network
