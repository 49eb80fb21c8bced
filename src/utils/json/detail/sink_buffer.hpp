#pragma once
// The text writer's output when the text goes to a ByteSink instead of a
// string: small writes gather in a fixed block that is handed on whenever it
// fills, so a document of any size passes through without being held whole
// and without allocating.

#include <cstddef>
#include <cstring>
#include <string_view>

#include "utils/json/byte_sink.hpp"

namespace tavik::json::detail {

class SinkBuffer {
public:
    explicit SinkBuffer(ByteSink& sink) : sink_(sink) {}
    SinkBuffer(const SinkBuffer&) = delete;
    SinkBuffer& operator=(const SinkBuffer&) = delete;

    // The subset of std::string the writer and the number formatter use.
    void push_back(char c) {
        if (len_ == kSize) flush();
        block_[len_++] = c;
    }
    void append(const char* s, std::size_t n) {
        while (n > 0) {
            if (len_ == kSize) flush();
            const std::size_t take = n < kSize - len_ ? n : kSize - len_;
            std::memcpy(block_ + len_, s, take);
            len_ += take;
            s += take;
            n -= take;
        }
    }
    void append(const char* s) { append(s, std::strlen(s)); }
    void append(const char* begin, const char* end) {
        append(begin, static_cast<std::size_t>(end - begin));
    }
    void append(std::size_t n, char c) {
        for (; n > 0; --n) push_back(c);
    }

    // Hands what is gathered to the sink.
    void flush() {
        if (len_ == 0) return;
        sink_.write(std::string_view(block_, len_));
        len_ = 0;
    }

private:
    // Large enough for BLAKE3 to hash several 1 KiB chunks of one piece in
    // parallel.
    static constexpr std::size_t kSize = 8192;

    ByteSink& sink_;
    std::size_t len_ = 0;
    char block_[kSize];
};

}  // namespace tavik::json::detail
