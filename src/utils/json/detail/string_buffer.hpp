#pragma once
// The text writer's output when the text goes into a string. The writer
// appends a few bytes at a time, and std::string would check its capacity
// and store a terminator on every call, then copy the whole text each time
// it doubles. Here the bytes gather in fixed blocks (the first on the
// stack, later ones from the heap, which hands the same blocks back on the
// next write) and finish() copies them once into the string, grown by
// exactly their size.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tavik::json::detail {

class StringBuffer {
public:
    // Appends after what `out` already holds.
    explicit StringBuffer(std::string& out) : out_(out), cur_(first_), lim_(first_ + kFirst) {}
    StringBuffer(const StringBuffer&) = delete;
    StringBuffer& operator=(const StringBuffer&) = delete;
    ~StringBuffer() = default;

    // The subset of std::string the writer and the number formatter use.
    void push_back(char c) {
        if (cur_ == lim_) next_block();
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

    // Copies what was written into the string, once; a buffer dropped
    // without it (a codec threw) leaves the string as it was.
    void finish() {
        const std::size_t last = static_cast<std::size_t>(cur_ - block_begin());
        const std::size_t total = kFirst * (blocks_.empty() ? 0 : 1) +
                                  (blocks_.empty() ? 0 : (blocks_.size() - 1) * kBlock) + last;
        out_.reserve(out_.size() + total);
        if (!blocks_.empty()) {
            out_.append(first_, kFirst);
            for (std::size_t i = 0; i + 1 < blocks_.size(); ++i) out_.append(blocks_[i].get(), kBlock);
        }
        out_.append(block_begin(), last);
    }

private:
    static constexpr std::size_t kFirst = 2048;
    // Below the size at which the allocator maps fresh pages for each block.
    static constexpr std::size_t kBlock = 64 * 1024;

    char* block_begin() { return blocks_.empty() ? first_ : blocks_.back().get(); }

    void next_block() {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
        cur_ = blocks_.back().get();
        lim_ = cur_ + kBlock;
    }
    void append_across(const char* s, std::size_t n) {
        while (n > 0) {
            if (cur_ == lim_) next_block();
            const std::size_t room = static_cast<std::size_t>(lim_ - cur_);
            const std::size_t take = n < room ? n : room;
            std::memcpy(cur_, s, take);
            cur_ += take;
            s += take;
            n -= take;
        }
    }

    std::string& out_;
    char* cur_;
    char* lim_;
    // Blocks filled before the current one: first_, then blocks_ but its
    // last, which is the current one.
    std::vector<std::unique_ptr<char[]>> blocks_;
    char first_[kFirst];
};

}  // namespace tavik::json::detail
