#pragma once
// Reading the hosted agent's server-sent event stream: cutting the byte
// stream into events, taking an event's data payload, and judging how the
// stream ended.
//
// The stream is outside input. Bytes are decoded as UTF-8 with invalid
// sequences replaced by U+FFFD, but a character split across two chunks is
// carried whole into the next one (a stream ending inside one still gets
// the replacement). Events end at an empty line, whichever line ending the
// server uses (LF, CRLF or CR). An event that grows past kMaxEventBytes
// without ending fails the stream.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::server::agent::sse {

inline constexpr std::size_t kMaxEventBytes = std::size_t{16} << 20;

// The event's data lines joined by LF, each without "data:" and its leading
// white space; none when that leaves nothing.
std::optional<std::string> extract_data_payload(std::string_view event);
// The same without a copy where it can: an event with one data line gets a
// view into `event`; the joined lines of several go into `scratch`, which
// the view then shows.
std::optional<std::string_view> extract_data_view(std::string_view event, std::string& scratch);

// What the stream said about its own end.
struct StreamCompletion {
    std::optional<std::string> error;  // the first error the server reported
    bool done = false;

    // Reads a payload's `type`: "done" marks done, the first "error" records
    // its non-blank `detail` (else "Agent response failed"). Fails only for
    // JSON nested past the JSON layer's depth limit.
    std::expected<void, std::string> observe(std::string_view payload);
    // The same with the payload's type_hints already taken.
    std::expected<void, std::string> observe(std::string_view payload, unsigned hints);
    // A recorded error wins over done; neither is "Agent connection ended
    // before the response completed".
    std::expected<void, std::string> finish() const;
};

// Which of the types the stream reader acts on a payload can possibly have,
// by one cheap pass over its bytes: a clear bit is exact, a set one must
// still be parsed.
inline constexpr unsigned kHintDone = 1;
inline constexpr unsigned kHintError = 2;
inline constexpr unsigned kHintToolCall = 4;
unsigned type_hints(std::string_view payload);
// The same for one type's name.
bool may_have_type(std::string_view payload, std::string_view type);

// Cuts a chunked byte stream into event texts.
class EventCutter {
public:
    // Appends one chunk.
    std::expected<void, std::string> feed(std::string_view bytes);
    // The stream ended: the carried bytes are decoded (replaced) and the
    // rest becomes a last event.
    void end();
    // The next complete event (after end(): the rest, once), or none. The
    // view is valid until the next call on the cutter.
    std::optional<std::string_view> next_event();

    // Bytes held now: after the complete events are taken, the unfinished
    // one.
    std::size_t held() const { return buffer_.size() - start_; }
    // Whether the unfinished event is past kMaxEventBytes (asked once the
    // complete events are taken).
    bool over_limit() const;

private:
    void compact();

    std::string buffer_;        // decoded text; events are cut from start_
    std::size_t start_ = 0;     // first byte of the event under way
    std::size_t scan_ = 0;      // where the search for the event's end resumes
    bool saw_cr_ = false;       // a CR arrived: use the full line scanner
    bool line_has_text_ = false;  // full scanner: the line under way is not empty
    bool pending_cr_ = false;     // full scanner: the last line end was a CR (an LF after it joins it)
    std::string normalized_;      // full scanner: the event handed out, with LF line ends
    std::string tail_;          // an incomplete UTF-8 sequence carried to the next chunk
    bool ended_ = false;
    bool rest_taken_ = false;
};

// Decodes `bytes` as UTF-8 onto `out`, invalid sequences as U+FFFD. An
// incomplete sequence at the end is left in `tail` (its bytes) unless
// `final` is set; `tail` holds the previous call's carry on entry. Answers
// whether a CR byte was seen.
bool append_utf8_lossy(std::string& out, std::string& tail, std::string_view bytes, bool final);

}  // namespace tavik::server::agent::sse
