// vantrel-relay: the relay that devices on different networks meet through. Operators may run
// their own. Usage: vantrel-relay [ipv4:port] (default 0.0.0.0:7843); runs until killed.
#include <csignal>
#include <cstdio>
#include <string>

#include "route/relay_server.h"

int main(int argc, char** argv) {
    std::string bind = argc > 1 ? argv[1] : "0.0.0.0:7843";
    try {
        vantrel::route::RelayServer relay(bind);
        std::printf("listening %u\n", static_cast<unsigned>(relay.port()));
        std::fflush(stdout);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        int signal = 0;
        sigwait(&set, &signal);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel-relay: %s\n", e.what());
        return 1;
    }
    return 0;
}
