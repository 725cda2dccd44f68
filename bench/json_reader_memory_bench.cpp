// The JSON reader's memory against its input: the most heap held at once while one text is read
// into a tree, per byte of the text, for a request line padded with a long array of zeros (the
// costliest form: one value per two bytes), nested arrays, a wide object and a long string. Also
// the reading time of each against the string's, the cheapest of the same size.
//
//   json_reader_memory_bench [MiB]   (8 by default)
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "json/reader.h"

namespace {

std::atomic<size_t> held{0};
std::atomic<size_t> peak{0};

void* counted(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const size_t now = held.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    size_t top = peak.load();
    while (now > top && !peak.compare_exchange_weak(top, now)) {
    }
    return p;
}

void uncounted(void* p) {
    if (!p) return;
    held.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

using Clock = std::chrono::steady_clock;

struct Figure {
    double bytes_per_byte;
    double seconds;
};

Figure measure(const std::string& text) {
    const size_t before = held.load();
    peak.store(before);
    const auto start = Clock::now();
    {
        const vantrel::json::Document doc = vantrel::json::parse(text);
        if (doc.error) std::fprintf(stderr, "unexpected syntax error: %s\n", doc.error->message.c_str());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {double(peak.load() - before) / double(text.size()), seconds};
}

std::string padded(size_t bytes, const char* head, const char* item, const char* tail) {
    std::string t = head;
    const std::string one = item;
    for (bool first = true; t.size() + one.size() + 1 + std::char_traits<char>::length(tail) < bytes; first = false) {
        if (!first) t += ',';
        t += one;
    }
    return t + tail;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
    const size_t bytes = mib << 20;
    const std::string string_text = "{\"command\":\"snapshot\",\"x\":\"" + std::string(bytes - 30, 'a') + "\"}";
    const Figure plain = measure(string_text);
    std::printf("input %zu MiB; peak heap per input byte, reading time against the long string's\n", mib);
    std::printf("  %-28s %7.2f B/B  %6.2fx\n", "long string", plain.bytes_per_byte, 1.0);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"request with [0,0,...]", padded(bytes, "{\"command\":\"snapshot\",\"x\":[", "0", "]}")},
        {"nested [[0],[0],...]", padded(bytes, "[", "[0]", "]")},
        {"object {\"k\":0,...}", padded(bytes, "{", "\"k\":0", "}")},
        {"strings [\"ab\",...]", padded(bytes, "[", "\"ab\"", "]")},
    };
    for (const auto& c : cases) {
        const Figure f = measure(c.text);
        std::printf("  %-28s %7.2f B/B  %6.2fx\n", c.name, f.bytes_per_byte, f.seconds / plain.seconds);
    }
    return 0;
}
