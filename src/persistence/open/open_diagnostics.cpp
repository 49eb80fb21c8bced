#include "persistence/open/open_diagnostics.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "commands/project/workspace_detect.hpp"
#include "taviklang/parser/parse.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kScanFileLimit = 4u * 1024u * 1024u;
constexpr std::size_t kSequenceEntryLimit = 512;

std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
    return static_cast<std::uint32_t>(sum > kMax ? kMax : sum);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word_byte(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }
bool is_header_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_unicode_numeric(UChar32 c) {
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// First character "_" or alphabetic, every further one "_" or alphanumeric.
bool is_identifier(std::string_view name) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    std::int32_t at = 0;
    bool first = true;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) return false;
        const bool alphabetic = c == '_' || u_isUAlphabetic(c);
        if (first ? !alphabetic : !(alphabetic || is_unicode_numeric(c))) return false;
        first = false;
    }
    return true;
}

std::string_view trim_space(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto start = text.find_first_not_of(kSpace);
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

// The index just past the quoted string that starts at `at`.
std::size_t skip_string(std::string_view text, std::size_t at) {
    ++at;
    while (at < text.size()) {
        if (text[at] == '\\') {
            at += 2;
        } else if (text[at++] == '"') {
            break;
        }
    }
    return at < text.size() ? at : text.size();
}

bool is_valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        // U8_NEXT works on 32-bit offsets; walk in slices that fit.
        const std::int32_t slice = static_cast<std::int32_t>(std::min<std::int64_t>(length - at, 1 << 30));
        std::int32_t i = 0;
        while (i < slice) {
            U8_NEXT(bytes + at, i, slice, c);
            if (c < 0) return false;
        }
        at += i;
    }
    return true;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> count_legacy_unquoted_names_in_source(std::string_view text) {
    std::uint32_t sequences = 0;
    std::uint32_t tracks = 0;
    std::size_t at = 0;
    const std::size_t n = text.size();
    while (at < n) {
        const char c = text[at];
        if (c == '/') {
            if (at + 1 < n && text[at + 1] == '/') {
                const auto line_end = text.find('\n', at);
                if (line_end == std::string_view::npos) break;
                at = line_end;
            } else {
                ++at;
            }
            continue;
        }
        if (c == '"') {
            at = skip_string(text, at);
            continue;
        }
        if (!is_ascii_letter(c) && c != '_') {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < n && is_word_byte(text[end])) ++end;
        const std::string_view word = text.substr(at, end - at);
        at = end;
        if (word != "sequence" && word != "track") continue;
        while (at < n && is_header_space(text[at])) ++at;
        if (at >= n) break;
        if (text[at] == '"') {
            at = skip_string(text, at);
            continue;
        }
        if (text[at] == '{') {
            ++at;
            continue;
        }
        auto name_end = text.find_first_of("\n{", at);
        if (name_end == std::string_view::npos) name_end = n;
        const std::string_view name = trim_space(text.substr(at, name_end - at));
        at = name_end;
        if (name.empty() || is_identifier(name)) continue;
        if (word == "sequence") {
            sequences = saturating_add(sequences, 1);
        } else {
            tracks = saturating_add(tracks, 1);
        }
    }
    return {sequences, tracks};
}

void scan_tavik_file(const fs::path& path, LegacyUnquotedNameCounts& counts) {
    if (path.extension() != ".tavik") return;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > kScanFileLimit) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return;
    const std::string text = std::move(buffer).str();
    if (!is_valid_utf8(text)) return;
    const auto [sequences, tracks] = count_legacy_unquoted_names_in_source(text);
    counts.sequence_count = saturating_add(counts.sequence_count, sequences);
    counts.track_count = saturating_add(counts.track_count, tracks);
}

LegacyUnquotedNameCounts scan_workspace(const fs::path& sidecar) {
    LegacyUnquotedNameCounts counts;
    const fs::path entry = sidecar / "project.tavik";
    scan_tavik_file(entry, counts);
    scan_tavik_file(sidecar / "media" / "index.tavik", counts);
    {
        std::ifstream in(entry, std::ios::binary);
        if (in) {
            std::ostringstream buffer;
            buffer << in.rdbuf();
            if (!in.bad()) {
                auto file = taviklang::parser::parse(std::move(buffer).str());
                if (file) {
                    counts.orphan_sequence_count = saturating_add(0, corrupt_split_orphan_count(sidecar, *file));
                    counts.corrupt_split_entry = counts.orphan_sequence_count > 0;
                }
            }
        }
    }
    std::error_code ec;
    fs::directory_iterator it(sidecar / "sequences", ec);
    if (ec) return counts;
    std::size_t looked_at = 0;
    for (; it != fs::directory_iterator() && looked_at < kSequenceEntryLimit; it.increment(ec)) {
        if (ec) break;
        ++looked_at;
        scan_tavik_file(it->path(), counts);
    }
    return counts;
}

}  // namespace tavik::commands::project

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::LegacyUnquotedNameCounts);
