// libFuzzer target: the WSJT-X datagram decoder. Every length is checked against the bytes
// left before anything is allocated, so no input may crash or allocate past the datagram.
#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "wsjtx/datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const vantrel::wsjtx::WsjtxMessage m = vantrel::wsjtx::decode_wsjtx_datagram({data, size});
        if (m.id.size() > size * 3 || m.adif.size() > size * 3 || m.version.size() > size * 3) __builtin_trap();
        if (m.qso.name.size() + m.qso.comments.size() + m.qso.dx_call.size() + m.qso.exchange_received.size() > size * 3)
            __builtin_trap();
    } catch (const vantrel::Error&) {
    }
    return 0;
}
