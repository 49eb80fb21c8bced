#include "server/agent_sse.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "utils/json/value.hpp"

namespace tavik::server::agent::sse {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bounds of the second byte after a lead byte, and the sequence length;
// length 0 for a byte that never starts a sequence.
struct LeadRule {
    int length;
    unsigned char low;
    unsigned char high;
};

LeadRule lead_rule(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead >= 0xE1 && lead <= 0xEC) return {3, 0x80, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xEE && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;


// Decodes `bytes` whole; answers how many bytes at the end form an
// incomplete sequence (left undecoded unless `final`).
std::size_t decode_lossy(std::string& out, std::string_view bytes, bool final) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    std::size_t run = 0;  // start of the valid bytes not yet copied
    while (i < size) {
        // ASCII 64 bytes at a time, then 32, then eight.
#if defined(__SSE2__)
        while (i + 64 <= size) {
            const auto* at = reinterpret_cast<const __m128i*>(data + i);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                             _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
            if (_mm_movemask_epi8(any) != 0) break;
            i += 64;
        }
#endif
        while (i + 32 <= size) {
            std::uint64_t words[4];
            std::memcpy(words, data + i, 32);
            if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
            i += 32;
        }
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            if ((word & kHighBits) != 0) break;
            i += 8;
        }
        if (i >= size) break;
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const LeadRule rule = lead_rule(lead);
        if (rule.length == 0) {
            out.append(bytes.data() + run, i - run);
            out.append(kReplacement);
            run = ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool broken = false;
        for (int k = 1; k < rule.length; ++k, ++j) {
            if (j >= size) break;
            const unsigned char byte = data[j];
            const bool fits = k == 1 ? (byte >= rule.low && byte <= rule.high) : is_continuation(byte);
            if (!fits) {
                broken = true;
                break;
            }
        }
        if (broken) {
            // The maximal valid prefix becomes one replacement; the offending
            // byte starts afresh.
            out.append(bytes.data() + run, i - run);
            out.append(kReplacement);
            run = i = j;
            continue;
        }
        if (j > size || (j == size && static_cast<int>(j - i) < rule.length)) {
            // Ends inside a character.
            out.append(bytes.data() + run, i - run);
            if (final) {
                out.append(kReplacement);
                return 0;
            }
            return size - i;
        }
        i = j;
    }
    out.append(bytes.data() + run, size - run);
    return 0;
}

}  // namespace

namespace {

// append_utf8_lossy without the look for a CR.
void decode_onto(std::string& out, std::string& tail, std::string_view bytes, bool final) {
    if (!tail.empty()) {
        std::string joined = tail;
        joined.append(bytes);
        tail.clear();
        const std::size_t carried = decode_lossy(out, joined, final);
        if (carried > 0) tail.assign(joined, joined.size() - carried, carried);
        return;
    }
    const std::size_t carried = decode_lossy(out, bytes, final);
    if (carried > 0) tail.assign(bytes.substr(bytes.size() - carried));
}

}  // namespace

bool append_utf8_lossy(std::string& out, std::string& tail, std::string_view bytes, bool final) {
    // A CR is only ever a byte of its own, so the raw bytes tell.
    const bool saw_cr = !bytes.empty() && std::memchr(bytes.data(), '\r', bytes.size()) != nullptr;
    decode_onto(out, tail, bytes, final);
    return saw_cr;
}

namespace {

// Strips the white space after "data:": the ASCII kinds, and the other
// Unicode ones by their UTF-8 forms.
std::string_view strip_data_space(std::string_view line) {
    for (;;) {
        if (line.empty()) return line;
        const auto first = static_cast<unsigned char>(line[0]);
        if (first == ' ' || first == '\t' || first == '\n' || first == '\r' || first == '\f' || first == '\v') {
            line.remove_prefix(1);
            continue;
        }
        // Every other kind starts with one of these bytes.
        if (first != 0xC2 && first != 0xE1 && first != 0xE2 && first != 0xE3) return line;
        static constexpr std::string_view kWide[] = {
            "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
            "\xE2\x81\x9F", "\xE3\x80\x80"};
        bool stripped = false;
        for (const auto wide : kWide) {
            if (line.starts_with(wide)) {
                line.remove_prefix(wide.size());
                stripped = true;
                break;
            }
        }
        // U+2000 to U+200A.
        if (!stripped && line.size() >= 3 && first == 0xE2 && static_cast<unsigned char>(line[1]) == 0x80 &&
            static_cast<unsigned char>(line[2]) >= 0x80 && static_cast<unsigned char>(line[2]) <= 0x8A) {
            line.remove_prefix(3);
            stripped = true;
        }
        if (!stripped) return line;
    }
}

}  // namespace

std::optional<std::string_view> extract_data_view(std::string_view event, std::string& scratch) {
    // The first data line is held as a view; a second one starts the
    // joined copy in `scratch`.
    std::optional<std::string_view> first;
    bool joined = false;
    // Line feeds at the end only end the last line and add empty ones,
    // which carry nothing: they are not searched.
    const std::size_t full = event.size();
    while (!event.empty() && event.back() == '\n') event.remove_suffix(1);
    const bool last_line_ended = event.size() < full;
    std::size_t pos = 0;
    while (pos <= event.size()) {
        const void* found = pos < event.size() ? std::memchr(event.data() + pos, '\n', event.size() - pos) : nullptr;
        const std::size_t end =
            found == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(found) - event.data());
        std::string_view line = event.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (!line.empty() && line.back() == '\r' && (end != std::string_view::npos || last_line_ended)) {
            line.remove_suffix(1);
        }
        if (line.size() >= 5 && line.starts_with("data:")) {
            line = strip_data_space(line.substr(5));
            if (!first) {
                first = line;
            } else {
                if (!joined) {
                    scratch.assign(*first);
                    joined = true;
                }
                if (!scratch.empty()) scratch.push_back('\n');
                scratch.append(line);
            }
        }
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    if (joined) {
        if (scratch.empty()) return std::nullopt;
        return std::string_view(scratch);
    }
    if (!first || first->empty()) return std::nullopt;
    return first;
}

std::optional<std::string> extract_data_payload(std::string_view event) {
    std::string scratch;
    const auto view = extract_data_view(event, scratch);
    if (!view) return std::nullopt;
    return std::string(*view);
}

unsigned type_hints(std::string_view payload) {
    const char* const begin = payload.data();
    const char* const end = begin + payload.size();
    // A name appears only as a quoted string, unless an escape spells it
    // (then every hint holds, below).
    unsigned hints = 0;
    bool saw_backslash = false;
    // Compared byte by byte: the names are short, and a library call per
    // quote costs more than the comparison.
    const auto quoted_at = [end](const char* p, std::string_view name) {
        if (static_cast<std::size_t>(end - p) <= name.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (p[i] != name[i]) return false;
        }
        return p[name.size()] == '"';
    };
    const auto after_quote = [&](const char* p) {
        if (p >= end) return;
        switch (*p) {
            case 'd': if (quoted_at(p, "done")) hints |= kHintDone; break;
            case 'e': if (quoted_at(p, "error")) hints |= kHintError; break;
            case 't': if (quoted_at(p, "tool_call")) hints |= kHintToolCall; break;
            default: break;
        }
    };
    // Quotes come thick at a payload's start, so eight bytes are tested
    // at a time rather than one library call per quote.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kQuotes = kOnes * static_cast<unsigned char>('"');
    constexpr std::uint64_t kBackslashes = kOnes * static_cast<unsigned char>('\\');
    const auto look_at = [&](const char* p) {
        if (*p == '"') after_quote(p + 1);
        if (*p == '\\') saw_backslash = true;
    };
    const char* p = begin;
    for (; p + 8 <= end; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t quotes = word ^ kQuotes;
        const std::uint64_t backslashes = word ^ kBackslashes;
        if ((((quotes - kOnes) & ~quotes) | ((backslashes - kOnes) & ~backslashes)) & kHighBits) {
            for (int i = 0; i < 8; ++i) look_at(p + i);
        }
    }
    for (; p < end; ++p) look_at(p);
    if (saw_backslash) {
        for (const char* q = begin; (q = static_cast<const char*>(std::memchr(q, '\\', end - q))) != nullptr; q += 2) {
            if (q + 1 < end && q[1] == 'u') return kHintDone | kHintError | kHintToolCall;
            if (q + 1 >= end) break;
        }
    }
    return hints;
}

bool may_have_type(std::string_view payload, std::string_view type) {
    const unsigned hints = type_hints(payload);
    if (type == "done") return (hints & kHintDone) != 0;
    if (type == "error") return (hints & kHintError) != 0;
    if (type == "tool_call") return (hints & kHintToolCall) != 0;
    return true;
}

std::expected<void, std::string> StreamCompletion::observe(std::string_view payload) {
    return observe(payload, type_hints(payload));
}

std::expected<void, std::string> StreamCompletion::observe(std::string_view payload, unsigned hints) {
    if ((hints & (kHintDone | kHintError)) == 0) return {};
    auto value = json::parse_value(payload);
    if (!value) {
        if (value.error().message().starts_with("recursion limit")) {
            return std::unexpected("the agent stream sent JSON nested too deeply");
        }
        return {};
    }
    if (!value->is_object()) return {};
    const auto type = value->find("type");
    if (type == value->end() || !type->is_string()) return {};
    const auto& name = type->get_ref<const std::string&>();
    if (name == "done") {
        done = true;
    } else if (name == "error" && !error) {
        std::string message = "Agent response failed";
        if (const auto detail = value->find("detail"); detail != value->end() && detail->is_string()) {
            const auto& text = detail->get_ref<const std::string&>();
            if (text.find_first_not_of(" \t\r\n\f\v") != std::string::npos) message = text;
        }
        error = std::move(message);
    }
    return {};
}

std::expected<void, std::string> StreamCompletion::finish() const {
    if (error) return std::unexpected(*error);
    if (done) return {};
    return std::unexpected(std::string("Agent connection ended before the response completed"));
}

void EventCutter::compact() {
    if (start_ == 0) return;
    buffer_.erase(0, start_);
    scan_ -= start_;
    line_ -= start_;
    first_begin_ = first_begin_ > start_ ? first_begin_ - start_ : 0;
    first_end_ = first_end_ > start_ ? first_end_ - start_ : 0;
    escape_from_ = escape_from_ > start_ ? escape_from_ - start_ : 0;
    start_ = 0;
}

std::expected<void, std::string> EventCutter::feed(std::string_view bytes) {
    compact();
    decode_onto(buffer_, tail_, bytes, false);
    return {};
}

void EventCutter::end() {
    compact();
    if (!tail_.empty()) {
        std::string carried;
        carried.swap(tail_);
        decode_onto(buffer_, carried, {}, true);
    }
    ended_ = true;
}

void EventCutter::note_mark(std::size_t at) {
    const char* const data = buffer_.data();
    const std::size_t size = buffer_.size();
    // Undecided for want of bytes: the scan comes back to it once more
    // have arrived (at the stream's end it simply did not match).
    const auto undecided = [this, at] {
        if (!ended_ && at < resume_) resume_ = at;
    };
    if (data[at] == '\\') {
        if (at < escape_from_) return;  // escaped by the backslash before it
        if (at + 1 >= size) return undecided();
        if (data[at + 1] == 'u') hints_ |= kHintDone | kHintError | kHintToolCall;  // an escape may spell a name
        escape_from_ = at + 2;
        return;
    }
    // A quote: the names the reader acts on, quoted.
    if (at + 1 >= size) return undecided();
    std::string_view name;
    unsigned bit = 0;
    switch (data[at + 1]) {
        case 'd': name = "done\""; bit = kHintDone; break;
        case 'e': name = "error\""; bit = kHintError; break;
        case 't': name = "tool_call\""; bit = kHintToolCall; break;
        default: return;
    }
    const std::size_t left = size - at - 1;
    const std::size_t compared = left < name.size() ? left : name.size();
    for (std::size_t i = 1; i < compared; ++i) {
        if (data[at + 1 + i] != name[i]) return;
    }
    if (compared == name.size()) {
        hints_ |= bit;
    } else {
        undecided();
    }
}

std::size_t EventCutter::scan_line(std::size_t pos) {
    const char* const data = buffer_.data();
    const std::size_t size = buffer_.size();
#if defined(__SSE2__)
    // Thirty-two bytes at a time: one mask of line ends and one of the
    // marks the hints need. A quote counts only when the two bytes after
    // it can start one of the names ("do", "er", "to"), so most events have
    // no mark at all and the bytes between cost nothing.
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i d = _mm_set1_epi8('d');
    const __m128i e = _mm_set1_epi8('e');
    const __m128i t = _mm_set1_epi8('t');
    const __m128i o = _mm_set1_epi8('o');
    const __m128i r = _mm_set1_epi8('r');
    const auto masks = [&](const char* at, unsigned& ends, unsigned& marks) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
        ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v0, lf), _mm_cmpeq_epi8(v0, cr))));
        const __m128i names = _mm_or_si128(
            _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(v1, d), _mm_cmpeq_epi8(v1, t)), _mm_cmpeq_epi8(v2, o)),
            _mm_and_si128(_mm_cmpeq_epi8(v1, e), _mm_cmpeq_epi8(v2, r)));
        marks = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(v0, quote), names), _mm_cmpeq_epi8(v0, backslash))));
    };
    while (pos + 34 <= size) {
        unsigned ends_low = 0, marks_low = 0, ends_high = 0, marks_high = 0;
        masks(data + pos, ends_low, marks_low);
        masks(data + pos + 16, ends_high, marks_high);
        const unsigned ends = ends_low | (ends_high << 16);
        unsigned marks = marks_low | (marks_high << 16);
        if (ends != 0) marks &= (ends & (0U - ends)) - 1;
        for (; marks != 0; marks &= marks - 1) note_mark(pos + static_cast<std::size_t>(__builtin_ctz(marks)));
        if (ends != 0) return pos + static_cast<std::size_t>(__builtin_ctz(ends));
        pos += 32;
    }
#endif
    for (; pos < size; ++pos) {
        const char c = data[pos];
        if (c == '\n' || c == '\r') return pos;
        if (c == '"' || c == '\\') note_mark(pos);
    }
    return size;
}

void EventCutter::take_line(std::size_t begin, std::size_t end) {
    if (end - begin < 5 || std::memcmp(buffer_.data() + begin, "data:", 5) != 0) return;
    const std::string_view rest =
        strip_data_space(std::string_view(buffer_).substr(begin + 5, end - begin - 5));
    if (data_lines_ == 0) {
        first_begin_ = static_cast<std::size_t>(rest.data() - buffer_.data());
        first_end_ = first_begin_ + rest.size();
    } else {
        if (data_lines_ == 1) joined_.assign(buffer_, first_begin_, first_end_ - first_begin_);
        if (!joined_.empty()) joined_.push_back('\n');
        joined_.append(rest);
    }
    ++data_lines_;
}

std::optional<CutPayload> EventCutter::finish_event() {
    const std::size_t lines = data_lines_;
    const unsigned hints = hints_;
    data_lines_ = 0;
    hints_ = 0;
    escape_from_ = 0;
    if (lines == 0) return std::nullopt;
    if (lines == 1) {
        if (first_end_ == first_begin_) return std::nullopt;
        return CutPayload{std::string_view(buffer_).substr(first_begin_, first_end_ - first_begin_), hints};
    }
    if (joined_.empty()) return std::nullopt;
    return CutPayload{std::string_view(joined_), hints};
}

std::optional<CutPayload> EventCutter::next_payload() {
    for (;;) {
        const std::size_t size = buffer_.size();
        if (pending_cr_) {
            if (scan_ >= size) break;
            pending_cr_ = false;
            if (buffer_[scan_] == '\n') {
                // The LF of a CR LF split across chunks.
                if (start_ == scan_) ++start_;
                line_ = ++scan_;
            }
        }
        resume_ = std::string::npos;
        const std::size_t at = scan_line(scan_);
        if (at >= size) {
            scan_ = resume_ < size ? resume_ : size;
            break;
        }
        // A line ends at `at`; an empty one ends the event. Most events
        // end in LF LF right after their one line.
        if (buffer_[at] == '\n' && at + 1 < size && buffer_[at + 1] == '\n' && at != line_) {
            take_line(line_, at);
            start_ = scan_ = line_ = at + 2;
            if (auto payload = finish_event()) return payload;
            continue;
        }
        const bool empty = at == line_;
        if (!empty) take_line(line_, at);
        std::size_t next = at + 1;
        if (buffer_[at] == '\r') {
            if (next < size) {
                if (buffer_[next] == '\n') ++next;
            } else {
                pending_cr_ = true;
            }
        }
        scan_ = line_ = next;
        if (empty) {
            start_ = next;
            if (auto payload = finish_event()) return payload;
        }
    }
    if (ended_ && !rest_taken_) {
        // A last event without its empty line (the scan above already
        // knew the end, so nothing is left undecided).
        rest_taken_ = true;
        const std::size_t size = buffer_.size();
        if (line_ < size) take_line(line_, size);
        start_ = scan_ = line_ = size;
        return finish_event();
    }
    return std::nullopt;
}

bool EventCutter::over_limit() const { return !ended_ && held() > kMaxEventBytes; }

}  // namespace tavik::server::agent::sse
