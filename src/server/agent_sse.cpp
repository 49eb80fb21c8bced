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
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

bool word_has_byte(std::uint64_t word, unsigned char byte) {
    const std::uint64_t x = word ^ (kOnes * byte);
    return ((x - kOnes) & ~x & kHighBits) != 0;
}

// Decodes `bytes` whole; answers how many bytes at the end form an
// incomplete sequence (left undecoded unless `final`).
std::size_t decode_lossy(std::string& out, std::string_view bytes, bool final, bool& saw_cr) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    std::size_t run = 0;  // start of the valid bytes not yet copied
    while (i < size) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            if ((word & kHighBits) != 0) break;
            if (!saw_cr && word_has_byte(word, '\r')) saw_cr = true;
            i += 8;
        }
        if (i >= size) break;
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            if (lead == '\r') saw_cr = true;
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
    bool saw_cr = false;
    if (!tail.empty()) {
        std::string joined = tail;
        joined.append(bytes);
        tail.clear();
        const std::size_t carried = decode_lossy(out, joined, final, saw_cr);
        if (carried > 0) tail.assign(joined, joined.size() - carried, carried);
        return saw_cr;
    }
    const std::size_t carried = decode_lossy(out, bytes, final, saw_cr);
    if (carried > 0) tail.assign(bytes.substr(bytes.size() - carried));
    return saw_cr;
}

std::optional<std::string> extract_data_payload(std::string_view event) {
    std::string result;
    std::size_t pos = 0;
    while (pos <= event.size()) {
        const std::size_t end = event.find('\n', pos);
        std::string_view line = event.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
        if (line.size() >= 5 && line.starts_with("data:")) {
            line.remove_prefix(5);
            // Unicode white space: the ASCII kinds, and the others by their
            // UTF-8 forms.
            for (;;) {
                if (!line.empty() && (line[0] == ' ' || line[0] == '\t' || line[0] == '\n' || line[0] == '\r' ||
                                      line[0] == '\f' || line[0] == '\v')) {
                    line.remove_prefix(1);
                    continue;
                }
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
                if (!stripped && line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xE2 &&
                    static_cast<unsigned char>(line[1]) == 0x80 && static_cast<unsigned char>(line[2]) >= 0x80 &&
                    static_cast<unsigned char>(line[2]) <= 0x8A) {
                    line.remove_prefix(3);
                    stripped = true;
                }
                if (!stripped) break;
            }
            if (!result.empty()) result.push_back('\n');
            result.append(line);
        }
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    if (result.empty()) return std::nullopt;
    return result;
}

unsigned type_hints(std::string_view payload) {
    const char* const begin = payload.data();
    const char* const end = begin + payload.size();
    // An escape could spell any name: every hint then holds.
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\\', end - p))) != nullptr; p += 2) {
        if (p + 1 < end && p[1] == 'u') return kHintDone | kHintError | kHintToolCall;
        if (p + 1 >= end) break;
    }
    // Otherwise a name appears only as a quoted string.
    unsigned hints = 0;
    const auto quoted_at = [end](const char* p, std::string_view name) {
        return static_cast<std::size_t>(end - p) > name.size() && std::memcmp(p, name.data(), name.size()) == 0 &&
               p[name.size()] == '"';
    };
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '"', end - p))) != nullptr;) {
        ++p;
        if (p >= end) break;
        switch (*p) {
            case 'd': if (quoted_at(p, "done")) hints |= kHintDone; break;
            case 'e': if (quoted_at(p, "error")) hints |= kHintError; break;
            case 't': if (quoted_at(p, "tool_call")) hints |= kHintToolCall; break;
            default: break;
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
