#pragma once
// Reading the hosted agent's server-sent event stream: cutting the byte
// stream into events, taking an event's data payload, and judging how the
// stream ended.
//
// The stream is outside input. Bytes are decoded as UTF-8 with invalid
// sequences replaced by U+FFFD, but a character split across two chunks is
// carried whole into the next one (a stream ending inside one still gets
// the replacement). Events end at an empty line, whichever line ending the
// server uses (LF, CRLF or CR, even mixed). An event that grows past
// kMaxEventBytes without ending fails the stream.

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

// One event's data payload as the cutter found it.
struct CutPayload {
    // The joined data lines (as extract_data_payload joins them); valid
    // until the next call on the cutter.
    std::string_view data;
    // type_hints of `data`, or more: they are gathered over all the
    // event's lines, so a comment can set a bit, never clear one.
    unsigned hints = 0;
};

// Cuts a chunked byte stream into events and takes their payloads. Each
// byte is looked at once after decoding: the one scan that finds an
// event's line ends also takes its data lines and its type hints, so no
// event is searched twice and none allocates (an event of one data line
// is shown in place, several are joined into a buffer the cutter reuses).
class EventCutter {
public:
    // Appends one chunk.
    std::expected<void, std::string> feed(std::string_view bytes);
    // The stream ended: the carried bytes are decoded (replaced) and the
    // rest becomes a last event.
    void end();
    // The payload of the next complete event that has one (after end():
    // of the rest too), or none.
    std::optional<CutPayload> next_payload();

    // Bytes held now: after the complete events are taken, the unfinished
    // one.
    std::size_t held() const { return buffer_.size() - start_; }
    // Whether the unfinished event is past kMaxEventBytes (asked once the
    // complete events are taken).
    bool over_limit() const;

private:
    void compact();
    // The first line end (LF or CR) from `pos` on, or the buffer's end;
    // every backslash before it, and every quote that may open one of the
    // hinted names, is noted for the hints.
    std::size_t scan_line(std::size_t pos);
    void note_mark(std::size_t at);
    void take_line(std::size_t begin, std::size_t end);
    std::optional<CutPayload> finish_event();

    std::string buffer_;          // decoded text; events are cut from start_
    std::size_t start_ = 0;       // first byte of the event under way
    std::size_t scan_ = 0;        // where the scan resumes
    std::size_t line_ = 0;        // first byte of the line under way
    std::size_t resume_ = 0;      // a mark the buffer's end left undecided (else npos)
    bool pending_cr_ = false;     // the buffer ended on a CR: an LF next belongs to it
    // The event under way.
    std::size_t data_lines_ = 0;
    std::size_t first_begin_ = 0;  // its first data line's payload
    std::size_t first_end_ = 0;
    std::string joined_;           // its data lines joined, once it has two
    unsigned hints_ = 0;
    std::size_t escape_from_ = 0;  // a backslash before this one is itself escaped
    std::string tail_;             // an incomplete UTF-8 sequence carried to the next chunk
    bool ended_ = false;
    bool rest_taken_ = false;
};

// Decodes `bytes` as UTF-8 onto `out`, invalid sequences as U+FFFD. An
// incomplete sequence at the end is left in `tail` (its bytes) unless
// `final` is set; `tail` holds the previous call's carry on entry. Answers
// whether a CR byte was seen.
bool append_utf8_lossy(std::string& out, std::string& tail, std::string_view bytes, bool final);

}  // namespace tavik::server::agent::sse
