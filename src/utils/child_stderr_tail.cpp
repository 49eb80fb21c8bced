#include "utils/child_stderr_tail.hpp"

#include <unistd.h>

#include <array>
#include <system_error>
#include <tuple>

#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::utils {

void LineTail::push(std::string line) {
    std::lock_guard lock(mutex_);
    if (capacity_ == 0) return;
    while (lines_.size() >= capacity_) lines_.pop_front();
    lines_.push_back(std::move(line));
}

std::vector<std::string> LineTail::lines() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

std::string LineTail::joined() const {
    const std::vector<std::string> copy = lines();
    std::string text;
    for (std::size_t i = 0; i < copy.size(); ++i) {
        if (i > 0) text.push_back('\n');
        text += copy[i];
    }
    return std::string(trim_unicode_space(text));
}

namespace {

// Keeps only the end of a line that has grown past the limit, cut at the
// start of a character so that a valid line stays valid.
void keep_end_of_long_stderr_line(std::string& pending) {
    if (pending.size() <= kStderrLineLimit) return;
    std::size_t cut = pending.size() - kStderrLineLimit;
    while (cut < pending.size() && (static_cast<unsigned char>(pending[cut]) & 0xC0) == 0x80) ++cut;
    pending.erase(0, cut);
}

}  // namespace

runtime::Task<void> collect_stderr_tail(int fd, std::shared_ptr<LineTail> tail) {
    asio::posix::stream_descriptor stream(runtime::async_pool().get_executor(), fd);
    std::string pending;
    std::array<char, 4096> chunk{};
    for (;;) {
        auto reading = stream.async_read_some(asio::buffer(chunk), asio::experimental::as_tuple(asio::use_awaitable));
        std::error_code error;
        std::size_t count = 0;
        std::tie(error, count) = co_await std::move(reading);
        if (count > 0) pending.append(chunk.data(), count);
        std::size_t feed;
        while ((feed = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, feed);
            pending.erase(0, feed + 1);
            if (line.ends_with('\r')) line.pop_back();
            if (lossy_utf8(line) != line) co_return;
            tail->push(std::move(line));
        }
        // A child that never ends its line (progress redrawn with '\r')
        // must not grow this for its whole life.
        keep_end_of_long_stderr_line(pending);
        if (error) break;
    }
    // A last line without its line feed still counts.
    if (!pending.empty() && lossy_utf8(pending) == pending) {
        if (pending.ends_with('\r')) pending.pop_back();
        tail->push(std::move(pending));
    }
}

}  // namespace tavik::utils
