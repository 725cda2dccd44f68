#pragma once
// The log index's texts: each distinct text numbered once, and the short texts an entry holds in
// place.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::log_index {

inline constexpr uint32_t kNoText = UINT32_MAX;

// Distinct texts by number; a number once given keeps its text. Looked up for every text of
// every contact a build takes in: an open-addressed table of (hash, number) pairs.
class TextTable {
public:
    uint32_t id(std::string_view text);
    std::optional<uint32_t> find(std::string_view text) const;
    const std::string& text(uint32_t id) const { return texts_[id]; }
    // The text, or "" for kNoText.
    std::string_view view(uint32_t id) const { return id == kNoText ? std::string_view{} : std::string_view(texts_[id]); }
    size_t size() const { return texts_.size(); }
    // Room for `n` texts in all, made at once: each growth hashes every text held again.
    void reserve(size_t n);
    // Numbers `texts` in their order into an empty table, as id() one by one would: false (the
    // table then emptied) when one is there twice. The texts are hashed first and entered with
    // their slots fetched ahead, where one by one each waited on memory.
    bool fill(const std::vector<std::string_view>& texts);

private:
    static uint64_t hash_of(std::string_view text);
    // The slot holding the text, or the empty slot where it would go.
    size_t slot_of(std::string_view text, uint64_t hash) const;
    void grow();
    void rehash(size_t slots);
    void clear();

    std::deque<std::string> texts_;
    std::vector<uint64_t> slots_;  // 0: empty; else (hash's high 32 bits | 1) << 32 | number
};

// A text held in place when it is short, on the heap when not: a contact's start and locator
// fit in place, where a std::string took 32 bytes and kept the start on the heap besides.
template <size_t N>
class InlineText {
    static_assert(N >= 16 && N < 256);

public:
    InlineText() { bytes_[N - 1] = 0; }
    InlineText(const InlineText& other) : InlineText() { set(other.view()); }
    InlineText(InlineText&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, N);
        other.bytes_[N - 1] = 0;
    }
    InlineText& operator=(const InlineText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    InlineText& operator=(InlineText&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, N);
            other.bytes_[N - 1] = 0;
        }
        return *this;
    }
    ~InlineText() { release(); }

    void assign(std::string_view text) {
        release();
        set(text);
    }
    std::string_view view() const {
        if (!far()) return {bytes_, static_cast<unsigned char>(bytes_[N - 1])};
        const char* data = nullptr;
        uint32_t size = 0;
        std::memcpy(&data, bytes_, sizeof data);
        std::memcpy(&size, bytes_ + sizeof data, sizeof size);
        return {data, size};
    }
    operator std::string_view() const { return view(); }
    size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }

private:
    static constexpr unsigned char kFar = 0xFF;  // in the last byte: the text is on the heap
    bool far() const { return static_cast<unsigned char>(bytes_[N - 1]) == kFar; }
    void set(std::string_view text) {
        if (text.size() < N) {
            std::memcpy(bytes_, text.data(), text.size());
            bytes_[N - 1] = static_cast<char>(text.size());
            return;
        }
        if (text.size() > UINT32_MAX) throw std::length_error("a text too long for the log index");
        char* data = new char[text.size()];
        std::memcpy(data, text.data(), text.size());
        const auto size = static_cast<uint32_t>(text.size());
        std::memcpy(bytes_, &data, sizeof data);
        std::memcpy(bytes_ + sizeof data, &size, sizeof size);
        bytes_[N - 1] = static_cast<char>(kFar);
    }
    void release() {
        if (!far()) return;
        char* data = nullptr;
        std::memcpy(&data, bytes_, sizeof data);
        delete[] data;
        bytes_[N - 1] = 0;
    }

    alignas(8) char bytes_[N];
};

}  // namespace vantrel::log_index
