#include "server/agent_session_records.hpp"

#include <cstddef>
#include <string_view>

namespace tavik::server::agent {

namespace {

constexpr std::size_t kHistoryLineChars = 2000;

// The length of the UTF-8 sequence starting at `lead` (1 for a stray byte,
// so that a broken text still advances).
std::size_t history_sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

char32_t history_decode_at(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (length) {
        case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        case 4:
            return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
                   (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
        default: return byte(0);
    }
}

// Unicode's White_Space property.
bool history_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// One scalar value of `text` at `at`: where the next one starts and
// whether this one is white space.
struct HistoryStep {
    std::size_t next;
    bool white;
};

HistoryStep history_step(std::string_view text, std::size_t at) {
    std::size_t length = history_sequence_length(static_cast<unsigned char>(text[at]));
    if (at + length > text.size()) length = 1;
    return {at + length, history_white_space(history_decode_at(text, at, length))};
}

}  // namespace

// Walks the content once from its start and holds no more than a few
// offsets, so a turn of many megabytes costs no copy beyond the line itself.
std::string history_line(const AgentHistoryTurn& turn) {
    const std::string_view content = turn.content;
    std::size_t begin = 0;
    while (begin < content.size()) {
        const HistoryStep step = history_step(content, begin);
        if (!step.white) break;
        begin = step.next;
    }
    // The kept part ends after the last non-white scalar of the first 2000,
    // unless more text follows them: then the 2000 are kept whole, white
    // space at their end included, because the trim only takes it from the
    // end of the whole content.
    std::size_t at = begin;
    std::size_t kept = 0;
    std::size_t end_of_text = begin;
    while (at < content.size() && kept < kHistoryLineChars) {
        const HistoryStep step = history_step(content, at);
        if (!step.white) end_of_text = step.next;
        at = step.next;
        ++kept;
    }
    std::size_t end = end_of_text;
    for (std::size_t rest = at; rest < content.size();) {
        const HistoryStep step = history_step(content, rest);
        if (!step.white) {
            end = at;
            break;
        }
        rest = step.next;
    }
    std::string line = turn.role + ": ";
    line.append(content.substr(begin, end - begin));
    return line;
}

}  // namespace tavik::server::agent

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::agent::AgentSession);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::HistoryAttachment);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::HistoryMention);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::HistoryToolCall);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::AgentHistoryTurn);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::AgentHistoryTurns);
TAVIK_JSON_INSTANTIATE_WRITTEN(tavik::server::agent::CreateSessionBody);
TAVIK_JSON_INSTANTIATE_WRITTEN(tavik::server::agent::MemoryWriteBody);
