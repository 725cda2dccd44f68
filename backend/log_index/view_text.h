#pragma once
// Contact views written straight into reply text, in the reply form (keys ascending), without
// building a value tree: the rows page and the map's stations hold many of them.
//
// One writer serves three sinks: a growing text, a count of the bytes it would write, and a
// place in a buffer sized from that count, so that large replies can be written in parallel
// straight into their final text.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "json/value.h"
#include "model/qso.h"
#include "store/view.h"

namespace vantrel::log_index {

// Appends exactly json::sorted(store::to_value(view)).
void append_view_text(std::string& out, const store::QsoView& view);
// Appends exactly json::sorted(model::to_value(qso)).
void append_qso_text(std::string& out, const model::Qso& qso);

// The sinks of the writer.
struct TextSink {
    std::string& out;
    void put(char c) { out += c; }
    void put(std::string_view s) { out.append(s.data(), s.size()); }
};
struct CountSink {
    size_t n = 0;
    void put(char) { n += 1; }
    void put(std::string_view s) { n += s.size(); }
};
// Writes at `at`; the caller has made room for exactly what a CountSink counted.
struct PlaceSink {
    char* at;
    void put(char c) { *at++ = c; }
    void put(std::string_view s) {
        std::memcpy(at, s.data(), s.size());
        at += s.size();
    }
};

// A JSON string literal with the escapes of the canonical form (as json::append_quoted).
template <class Sink>
void put_quoted(Sink& sink, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    sink.put('"');
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        sink.put(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': sink.put("\\\""); break;
            case '\\': sink.put("\\\\"); break;
            case '\b': sink.put("\\b"); break;
            case '\f': sink.put("\\f"); break;
            case '\n': sink.put("\\n"); break;
            case '\r': sink.put("\\r"); break;
            case '\t': sink.put("\\t"); break;
            default: {
                const char e[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                sink.put(std::string_view(e, 6));
            }
        }
    }
    sink.put(text.substr(run));
    sink.put('"');
}

template <class Sink>
void put_u64(Sink& sink, uint64_t value) {
    char buf[20];
    size_t n = 0;
    do {
        buf[19 - n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    sink.put(std::string_view(buf + 20 - n, n));
}

void put_view_text(CountSink& sink, const store::QsoView& view);
void put_view_text(PlaceSink& sink, const store::QsoView& view);

}  // namespace vantrel::log_index
