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
    // Pointers rather than an index keep the common case (room left in the
    // block) to one compare and one store.
    void push_back(char c) {
        if (cur_ == lim_) flush();
        *cur_++ = c;
    }
    void append(const char* s, std::size_t n) {
        if (static_cast<std::size_t>(lim_ - cur_) >= n) {
            std::memcpy(cur_, s, n);
            cur_ += n;
            return;
        }
        append_across(s, n);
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
        if (cur_ == block_) return;
        sink_.write(std::string_view(block_, static_cast<std::size_t>(cur_ - block_)));
        cur_ = block_;
    }

private:
    // Large enough for BLAKE3 to hash several 1 KiB chunks of one piece in
    // parallel.
    static constexpr std::size_t kSize = 8192;

    void append_across(const char* s, std::size_t n) {
        while (n > 0) {
            if (cur_ == lim_) flush();
            const std::size_t room = static_cast<std::size_t>(lim_ - cur_);
            const std::size_t take = n < room ? n : room;
            std::memcpy(cur_, s, take);
            cur_ += take;
            s += take;
            n -= take;
        }
    }

    ByteSink& sink_;
    char block_[kSize];
    char* cur_ = block_;
    char* const lim_ = block_ + kSize;
};

}  // namespace tavik::json::detail
