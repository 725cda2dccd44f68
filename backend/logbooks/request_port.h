#pragma once
// What the logbooks run through the request layer above them. The request layer hands its port
// in when the logbooks are made (open_logbooks), and each logbook's state keeps it.
#include <memory>

#include "json/value.h"
#include "store/projection_hooks.h"

namespace vantrel::logbooks {

class DesktopState;

class RequestPort {
public:
    virtual ~RequestPort() = default;
    // The background synchronisation's "sync", followed by its change notice. Throws
    // vantrel::Error with the reply text.
    virtual json::Value sync(DesktopState& state) = 0;
    // The state's snapshot (the one the interface reads), for the removal summary.
    virtual json::Value snapshot(DesktopState& state) = 0;
    // Starts the logbook's Internet-route listener.
    virtual void start_internet_listener(DesktopState& state) = 0;
    // The projection that rebuilds a database when opening migrates it.
    virtual store::ProjectionHooks& projection() = 0;
    // The logbook has opened: what other programs handed it before and it has not stored yet is
    // stored now (on the logbook's own thread), before any screen asks for anything.
    virtual void logbook_opened(DesktopState& state) { (void)state; }
};

}  // namespace vantrel::logbooks
