// vantrel-wsjtx-emit: sends one WSJT-X datagram, for tests and for trying the listener by hand.
//
//   vantrel-wsjtx-emit HOST PORT heartbeat ID VERSION
//   vantrel-wsjtx-emit HOST PORT status ID
//   vantrel-wsjtx-emit HOST PORT logged ID ADIF-TEXT
//   vantrel-wsjtx-emit HOST PORT qso_logged ID
//   vantrel-wsjtx-emit HOST PORT hex BYTES
//
// HOST is an IPv4 address. A multicast group is sent to through 127.0.0.1 with TTL 0, so the
// datagram never leaves this machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wsjtx/datagram.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: vantrel-wsjtx-emit HOST PORT heartbeat|status|logged|qso_logged|hex ARGS...\n");
    return 2;
}

std::string from_hex(const char* text) {
    std::string out;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2)
        out += static_cast<char>(std::strtoul(std::string(text + i, 2).c_str(), nullptr, 16));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    const std::string kind = argv[3];
    std::string datagram;
    if (kind == "heartbeat" && argc == 6) datagram = vantrel::wsjtx::heartbeat_datagram(argv[4], argv[5], "");
    else if (kind == "status" && argc == 5) datagram = vantrel::wsjtx::status_datagram(argv[4], 14074000, "FT8", "");
    else if (kind == "logged" && argc == 6) datagram = vantrel::wsjtx::logged_adif_datagram(argv[4], std::string_view(argv[5]));
    else if (kind == "qso_logged" && argc == 5)
        datagram = vantrel::wsjtx::qso_logged_datagram(argv[4], "DL1ABC", 14074000, "FT8");
    else if (kind == "hex" && argc == 5) datagram = from_hex(argv[4]);
    else return usage();

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) return usage();
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 1;
    if ((ntohl(to.sin_addr.s_addr) >> 28) == 0xE) {
        in_addr loopback{};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        const unsigned char ttl = 0, loop = 1;
        if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback) != 0 ||
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
            std::perror("vantrel-wsjtx-emit");
            return 1;
        }
    }
    if (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        std::perror("vantrel-wsjtx-emit");
        return 1;
    }
    close(fd);
    return 0;
}
