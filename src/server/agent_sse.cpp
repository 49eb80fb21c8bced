#include "server/agent_sse.hpp"

#include <cstdint>
#include <cstring>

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
        // ASCII 32 bytes at a time, then eight.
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

bool append_utf8_lossy(std::string& out, std::string& tail, std::string_view bytes, bool final) {
    // A CR is only ever a byte of its own, so the raw bytes tell.
    const bool saw_cr = !bytes.empty() && std::memchr(bytes.data(), '\r', bytes.size()) != nullptr;
    if (!tail.empty()) {
        std::string joined = tail;
        joined.append(bytes);
        tail.clear();
        const std::size_t carried = decode_lossy(out, joined, final);
        if (carried > 0) tail.assign(joined, joined.size() - carried, carried);
        return saw_cr;
    }
    const std::size_t carried = decode_lossy(out, bytes, final);
    if (carried > 0) tail.assign(bytes.substr(bytes.size() - carried));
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
    start_ = 0;
}

std::expected<void, std::string> EventCutter::feed(std::string_view bytes) {
    compact();
    const bool had_cr = saw_cr_;
    if (append_utf8_lossy(buffer_, tail_, bytes, false)) saw_cr_ = true;
    if (saw_cr_ && !had_cr) {
        // The line scanner starts over on the event under way.
        scan_ = start_;
        line_has_text_ = false;
        pending_cr_ = false;
    }
    return {};
}

void EventCutter::end() {
    compact();
    if (!tail_.empty()) {
        std::string carried;
        carried.swap(tail_);
        append_utf8_lossy(buffer_, carried, {}, true);
    }
    ended_ = true;
}

std::optional<std::string_view> EventCutter::next_event() {
    if (!saw_cr_) {
        // Line feeds only: an event ends at LF LF.
        while (scan_ < buffer_.size()) {
            const void* found = std::memchr(buffer_.data() + scan_, '\n', buffer_.size() - scan_);
            if (found == nullptr) {
                scan_ = buffer_.size();
                break;
            }
            const std::size_t at = static_cast<const char*>(found) - buffer_.data();
            if (at + 1 >= buffer_.size()) {
                scan_ = at;  // its pair may come with the next chunk
                break;
            }
            if (buffer_[at + 1] == '\n') {
                const std::size_t begin = start_;
                start_ = scan_ = at + 2;
                return std::string_view(buffer_).substr(begin, at + 2 - begin);
            }
            scan_ = at + 1;
        }
    } else {
        // Any line ending: an empty line (a line end right after a line end,
        // a CR LF counting once) ends the event. The event is handed on
        // with LF line ends.
        while (scan_ < buffer_.size()) {
            const char c = buffer_[scan_++];
            if (c == '\n' && pending_cr_) {
                pending_cr_ = false;
                continue;
            }
            pending_cr_ = false;
            if (c != '\n' && c != '\r') {
                line_has_text_ = true;
                continue;
            }
            if (c == '\r') pending_cr_ = true;
            if (line_has_text_) {
                line_has_text_ = false;
                continue;
            }
            normalized_.clear();
            const std::string_view event = std::string_view(buffer_).substr(start_, scan_ - start_);
            for (std::size_t i = 0; i < event.size(); ++i) {
                if (event[i] == '\r') {
                    normalized_.push_back('\n');
                    if (i + 1 < event.size() && event[i + 1] == '\n') ++i;
                } else {
                    normalized_.push_back(event[i]);
                }
            }
            start_ = scan_;
            return std::string_view(normalized_);
        }
    }
    if (ended_ && !rest_taken_) {
        rest_taken_ = true;
        normalized_.assign(buffer_, start_, std::string::npos);
        start_ = scan_ = buffer_.size();
        if (saw_cr_) {
            std::string lf;
            for (std::size_t i = 0; i < normalized_.size(); ++i) {
                if (normalized_[i] == '\r') {
                    lf.push_back('\n');
                    if (i + 1 < normalized_.size() && normalized_[i + 1] == '\n') ++i;
                } else {
                    lf.push_back(normalized_[i]);
                }
            }
            normalized_.swap(lf);
        }
        return std::string_view(normalized_);
    }
    return std::nullopt;
}

bool EventCutter::over_limit() const { return !ended_ && held() > kMaxEventBytes; }

}  // namespace tavik::server::agent::sse
