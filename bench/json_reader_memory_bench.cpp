// The JSON reader's memory against its input: how much the process's resident memory grows at
// its peak while one request line is read into a tree, per byte of the line, for each shape of
// JSON at the densest the request bound lets through (numbers, short strings, nested arrays,
// objects, objects of objects: each item's number as short as the bound allows), and the long
// string, the cheapest. Each shape is read in a process of its own, so that no shape reuses the
// memory of another. Also the reading time of each against the long string's.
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

#include "json/reader.h"
#include "json/value_count.h"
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
    using namespace vantrel::requests;
    return text.size() <= kMaxRequestBytes &&
           vantrel::json::tree_size(text) <= kFreeRequestTreeBytes + text.size() * kRequestTreeBytesPerByte;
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
        {
            const vantrel::json::Document doc = vantrel::json::parse(text);
            f.ok = !doc.error && !doc.trailing;
            f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            f.bytes_per_byte = double(status_bytes("VmHWM") - before) / double(text.size());
        }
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
    const std::string head = "{\"command\":\"snapshot\",\"x\":";
    // Each shape's item around a number of `digits` digits.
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
    };
    std::printf(
        "a request line of %zu MiB; peak resident growth per input byte while it is read, and the\n"
        "reading time against the long string's\n",
        mib);
    const Figure plain = measure([&] { return head + "\"" + std::string(bytes - head.size() - 3, 'a') + "\"}"; });
    std::printf("  %-36s %7.2f B/B  %6.2fx\n", "long string", plain.bytes_per_byte, 1.0);
    for (const auto& s : shapes) {
        // The shortest number the bound lets through at this size.
        std::string digits = "1";
        while (digits.size() < 32 && !accepted(padded(bytes, head + s.open, s.item(digits), std::string(s.close) + "}")))
            digits += char('0' + digits.size() % 10);
        const std::string item = s.item(digits);
        const Figure f = measure([&] { return padded(bytes, head + s.open, item, std::string(s.close) + "}"); });
        std::printf("  %-36s %7.2f B/B  %6.2fx  items of %zu bytes%s%s\n", s.name, f.bytes_per_byte,
                    plain.seconds > 0 ? f.seconds / plain.seconds : 0.0, item.size() + 1,
                    f.accepted ? "" : "  (beyond the request bound)", f.ok ? "" : "  (not read)");
    }
    return 0;
}
