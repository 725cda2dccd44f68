#pragma once
// Bytes that hold secret material: decoded keys, expanded signing keys, the hex text of a
// secret, passphrase-derived keys, plaintexts of sealed content.
//
// The whole allocation is overwritten with zeros when the buffer is destroyed, cleared, moved
// from or grown into a new allocation, so no copy of a secret outlives its owner on the heap.
// Copying is forbidden; use `copy()` where a second owner is really wanted.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace vantrel::crypto {

class SecretBuffer final {
public:
    SecretBuffer() = default;
    // `size` zero bytes.
    explicit SecretBuffer(size_t size) { resize(size); }
    SecretBuffer(const void* bytes, size_t size) { assign(bytes, size); }
    static SecretBuffer from(std::string_view text) { return SecretBuffer(text.data(), text.size()); }

    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    SecretBuffer(SecretBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    SecretBuffer& operator=(SecretBuffer&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ~SecretBuffer() { release(); }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    const uint8_t& operator[](size_t i) const { return data_[i]; }

    // The bytes as text (for a secret held in its hex or JSON form).
    std::string_view view() const {
        return size_ ? std::string_view(reinterpret_cast<const char*>(data_), size_) : std::string_view();
    }
    const char* chars() const { return reinterpret_cast<const char*>(data_); }

    // Shrinking wipes the bytes given up; growing adds zero bytes (moving into a new allocation
    // wipes the old one first).
    void resize(size_t size) {
        if (size > capacity_) reserve(size > 2 * capacity_ ? size : 2 * capacity_);
        if (size < size_) sodium_memzero(data_ + size, size_ - size);
        else if (size > size_) std::memset(data_ + size_, 0, size - size_);
        size_ = size;
    }
    void reserve(size_t capacity) {
        if (capacity <= capacity_) return;
        auto* fresh = new uint8_t[capacity];
        std::memset(fresh, 0, capacity);
        if (size_) std::memcpy(fresh, data_, size_);
        const size_t keep = size_;
        release();
        data_ = fresh;
        size_ = keep;
        capacity_ = capacity;
    }
    void assign(const void* bytes, size_t size) {
        clear();
        append(bytes, size);
    }
    void append(const void* bytes, size_t size) {
        if (size == 0) return;
        const size_t at = size_;
        resize(size_ + size);
        std::memcpy(data_ + at, bytes, size);
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void push_back(uint8_t byte) { append(&byte, 1); }
    // Wipes the bytes and keeps the allocation.
    void clear() {
        if (data_) sodium_memzero(data_, capacity_);
        size_ = 0;
    }
    SecretBuffer copy() const { return SecretBuffer(data_, size_); }

    // Constant-time comparison of contents.
    bool equals(const SecretBuffer& other) const {
        return size_ == other.size_ && (size_ == 0 || sodium_memcmp(data_, other.data_, size_) == 0);
    }

private:
    void release() {
        if (data_) {
            sodium_memzero(data_, capacity_);
            delete[] data_;
        }
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace vantrel::crypto
