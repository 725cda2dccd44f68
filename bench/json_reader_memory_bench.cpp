// The memory of reading one request line against its length: how much the process's resident
// memory grows at its peak while a line goes the way the shell and the request runner take it
// (the request bound, the tree, the envelope's copy of the kind's content, the kind's decoder),
// per byte of the line, for each shape of JSON at the densest the request bound lets through
// (numbers, short strings, nested arrays, objects, objects of objects, 8-character keys: each
// item as short as the bound allows), a `rows` request whose band list is as long as the line
// allows, and the long string, the cheapest. The shapes stand under a kind without fields
// (`snapshot`, whose content is never copied) and under one with fields (`clear_qrz`, whose
// content is copied and then refused for its unknown key). Each line is read in a process of its
// own, so that none reuses the memory of another. Also the reading time of each against the long
// string's. A line beyond the bound is refused before its tree is built: its figure is the
// refusal's.
//
//   json_reader_memory_bench [MiB]   (31 by default: a line just under the 32 MiB bound)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "requests/request.h"
#include "requests/request_bound.h"

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
size_t status_bytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtoull(line.c_str() + n + 1, nullptr, 10) * 1024;
    return 0;
}

// Starts the peak over from the resident size now (Linux 4.0 and later).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// `head`, then `item` joined by commas as long as the text stays within `bytes`, then `tail`.
std::string padded(size_t bytes, std::string_view head, std::string_view item, std::string_view tail) {
    std::string t;
    t.reserve(bytes);
    t += head;
    for (bool first = true; t.size() + item.size() + 1 + tail.size() <= bytes; first = false) {
        if (!first) t += ',';
        t += item;
    }
    t += tail;
    return t;
}

// What the request bound lets through.
bool accepted(std::string_view text) {
    try {
        vantrel::requests::check_request_text(text);
        return true;
    } catch (const vantrel::Error&) {
        return false;
    }
}

// The line as `desktop_request` takes it: bound, tree, the envelope, the kind's decoder. True
// when it was read whole (the decoder's own refusal counts as read).
bool read_request(const std::string& text) {
    try {
        vantrel::requests::check_request_text(text);
    } catch (const vantrel::Error&) {
        return false;
    }
    vantrel::json::Value args = vantrel::json::Value::object();
    args.add("request", vantrel::json::parse_value(text));
    try {
        const vantrel::requests::Request request = vantrel::requests::request_from_invoke(args);
    } catch (const vantrel::Error&) {
    }
    return true;
}

struct Figure {
    double bytes_per_byte = 0;
    double seconds = 0;
    bool accepted = false;
    bool ok = false;
};

// In a child process: builds the text, then reads it with the peak measured from there.
Figure measure(const std::function<std::string()>& make) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        const std::string text = make();
        Figure f;
        f.accepted = accepted(text);
        reset_peak();
        const size_t before = status_bytes("VmRSS");
        const auto start = Clock::now();
        f.ok = read_request(text);
        f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        f.bytes_per_byte = double(status_bytes("VmHWM") - before) / double(text.size());
        [[maybe_unused]] ssize_t n = ::write(pipe_fds[1], &f, sizeof f);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    Figure f;
    if (::read(pipe_fds[0], &f, sizeof f) != ssize_t(sizeof f)) f = Figure{};
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 31;
    const size_t bytes = mib << 20;
    // Each shape's item around a text of `digits` characters.
    const struct {
        const char* name;
        const char* open;
        std::function<std::string(const std::string& digits)> item;
        const char* close;
    } shapes[] = {
        {"numbers [12345,...]", "[", [](const std::string& d) { return d; }, "]"},
        {"strings [\"12345\",...]", "[", [](const std::string& d) { return "\"" + d + "\""; }, "]"},
        {"nested [[12345],...]", "[", [](const std::string& d) { return "[" + d + "]"; }, "]"},
        {"object {\"k\":12345,...}", "{", [](const std::string& d) { return "\"k\":" + d; }, "}"},
        {"objects {\"a\":{\"b\":12345},...}", "{", [](const std::string& d) { return "\"a\":{\"b\":" + d + "}"; }, "}"},
        {"keys {\"abcdefgh\":12345,...}", "{", [](const std::string& d) { return "\"abcdefgh\":" + d; }, "}"},
    };
    std::printf(
        "a request line of %zu MiB read as desktop_request reads it; peak resident growth per input\n"
        "byte, and the reading time against the long string's\n",
        mib);
    const std::string snapshot = "{\"command\":\"snapshot\",\"x\":";
    const Figure plain = measure([&] { return snapshot + "\"" + std::string(bytes - snapshot.size() - 3, 'a') + "\"}"; });
    std::printf("  %-44s %7.2f B/B  %6.2fx\n", "long string", plain.bytes_per_byte, 1.0);
    const auto report = [&](const std::string& name, const Figure& f, const std::string& note) {
        std::printf("  %-44s %7.2f B/B  %6.2fx  %s%s%s\n", name.c_str(), f.bytes_per_byte,
                    plain.seconds > 0 ? f.seconds / plain.seconds : 0.0, note.c_str(),
                    f.accepted ? "" : "  (beyond the request bound)", f.ok ? "" : "  (refused)");
    };
    for (const char* kind : {"snapshot", "clear_qrz"}) {
        const std::string head = std::string("{\"command\":\"") + kind + "\",\"x\":";
        for (const auto& s : shapes) {
            // The shortest item the bound lets through at this size.
            std::string digits = "1";
            while (digits.size() < 80 && !accepted(padded(bytes, head + s.open, s.item(digits), std::string(s.close) + "}")))
                digits += char('0' + digits.size() % 10);
            const std::string item = s.item(digits);
            const Figure f = measure([&] { return padded(bytes, head + s.open, item, std::string(s.close) + "}"); });
            report(std::string(kind) + " " + s.name, f, "items of " + std::to_string(item.size() + 1) + " bytes");
        }
        // The densest shape the bound refuses, for its refusal's cost.
        const Figure f = measure([&] { return padded(bytes, head + "[", "1", "]}"); });
        report(std::string(kind) + " numbers [1,...]", f, "items of 2 bytes");
    }
    // A rows request whose band list fills the line: every band a short text of the payload.
    const std::string rows =
        "{\"command\":\"rows\",\"page\":\"active\",\"query\":\"\",\"sort\":\"time\",\"limit\":25,"
        "\"only_new\":false,\"unconfirmed\":false,\"confirmed\":false,\"modes\":[],\"activities\":[],"
        "\"grid\":\"\",\"ids\":[],\"bands\":[";
    for (const char* band :
         {"\"20m\"", "\"160m\"", "\"2190m\"", "\"1.25cm\"", "\"bandname1\"", "\"bandname123\"", "\"abcdefghijklmnop\"",
          "\"abcdefghijklmnopqrstuvwx\"", "\"a band name of forty-four characters, or so\""}) {
        const Figure f = measure([&] { return padded(bytes, rows, band, "]}"); });
        report(std::string("rows bands [") + band + ",...]", f, "");
    }
    return 0;
}
