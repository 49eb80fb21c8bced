#pragma once
// The last lines a supervised child wrote to its standard error, kept by a
// reader task of their own so that a child that dies can be explained
// ("… exited: <its last lines>") without holding all it ever wrote.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"

namespace tavik::utils {

// At most `capacity` lines, oldest first; the oldest goes when a line
// arrives at capacity.
class LineTail {
public:
    explicit LineTail(std::size_t capacity) : capacity_(capacity) {}
    void push(std::string line);
    std::vector<std::string> lines() const;
    // The lines joined with '\n', trimmed of white space at both ends.
    std::string joined() const;

private:
    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::deque<std::string> lines_;  // guarded by mutex_
};

// A line longer than this keeps only its last bytes (about this many).
inline constexpr std::size_t kStderrLineLimit = 8192;

// Reads `fd` (a pipe's read end, owned from here on and closed at the end)
// line by line into `tail` until end of stream or a read error; a line that
// is not UTF-8 ends it too. A carriage return before the line feed is
// dropped. Spawn it; nobody awaits it.
runtime::Task<void> collect_stderr_tail(int fd, std::shared_ptr<LineTail> tail);

}  // namespace tavik::utils
