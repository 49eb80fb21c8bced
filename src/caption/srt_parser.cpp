#include "caption/srt_parser.hpp"

#include "caption/io/markup.hpp"
#include "caption/scan.hpp"
#include "types/caption/text_scan.hpp"

namespace tavik::caption {

using types::caption::trim_unicode_space;

namespace {

TavikError internal(std::string_view what, std::string_view text) {
    return TavikError::internal(std::string(what) + std::string(text));
}

bool is_blank(std::string_view line) { return trim_unicode_space(line).empty(); }

// CR LF and a lone CR both end a line, as players read them.
std::string with_line_feeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;
            out += '\n';
        } else {
            out += text[i];
        }
    }
    return out;
}

// The end stamp without what some writers put after it on the timing line
// (the "X1:… X2:… Y1:… Y2:…" box of old DVD rips); players ignore it.
std::string_view end_stamp(std::string_view text) {
    const std::string_view t = trim_unicode_space(text);
    std::string_view head;
    split_at_first_space(t, head);
    return head.empty() ? t : head;
}

}  // namespace

Result<SrtTimecode> parse_timecode(std::string_view text) {
    const std::string_view t = trim_unicode_space(text);
    const bool uses_dot = t.find(',') == std::string_view::npos && t.find('.') != std::string_view::npos;
    const std::size_t separator = t.find_first_of(",.");
    if (separator == std::string_view::npos) {
        return std::unexpected(internal("Invalid SRT timecode (missing millisecond separator): ", t));
    }
    const auto millis = parse_u32(t.substr(separator + 1));
    if (!millis) return std::unexpected(internal("Invalid milliseconds in timecode: ", t));
    const auto parts = split_all(t.substr(0, separator), ":");
    if (parts.size() != 3) return std::unexpected(internal("Invalid HH:MM:SS in timecode: ", t));
    const auto hours = parse_u32(parts[0]);
    if (!hours) return std::unexpected(internal("Invalid hours: ", t));
    const auto minutes = parse_u32(parts[1]);
    if (!minutes) return std::unexpected(internal("Invalid minutes: ", t));
    const auto seconds = parse_u32(parts[2]);
    if (!seconds) return std::unexpected(internal("Invalid seconds: ", t));
    const double whole = static_cast<double>(*hours) * 3600 + static_cast<double>(*minutes) * 60 +
                         static_cast<double>(*seconds);
    return SrtTimecode{static_cast<double>(*millis) / 1000 + whole, uses_dot};
}

Result<std::vector<SrtEntry>> parse_srt_inner(std::string_view text, WarningCollector& collector) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::string joined = with_line_feeds(text);
    const std::vector<std::string_view> lines = split_all(joined, "\n");

    std::vector<SrtEntry> entries;
    std::size_t i = 0;
    while (i < lines.size()) {
        while (i < lines.size() && is_blank(lines[i])) ++i;
        if (i == lines.size()) break;
        const auto block_line = static_cast<std::uint32_t>(i + 1);
        const std::string_view first = trim_unicode_space(lines[i++]);
        const std::string at_line = std::to_string(block_line);

        std::string_view timing;
        if (parse_u32(first)) {
            if (i == lines.size()) break;  // a cue number ends the text: nothing more to read
            timing = trim_unicode_space(lines[i++]);
        } else if (first.find("-->") != std::string_view::npos) {
            timing = first;
            collector.push(block_line, WarningKind::MissingSequenceNumber,
                           "cue at line " + at_line + " has no sequence number; recovered");
        } else {
            collector.push(block_line, WarningKind::MissingSequenceNumber,
                           "skipping unrecognised line " + at_line + ": \"" + std::string(first) + "\"");
            continue;
        }

        const auto stamps = split_all(timing, "-->");
        if (stamps.size() != 2) return std::unexpected(internal("Invalid timecode line: ", timing));
        auto start = parse_timecode(stamps[0]);
        auto end = start ? parse_timecode(end_stamp(stamps[1])) : start;
        if (!start || !end) {
            const TavikError& error = start ? end.error() : start.error();
            const auto* internal = error.as<error_kind::Internal>();
            collector.push(block_line, WarningKind::NonStandardTimecode,
                           "cue at line " + at_line + " skipped: " + (internal ? internal->text : error.to_string()));
            while (i < lines.size() && !is_blank(lines[i])) ++i;
            continue;
        }
        if (start->uses_dot || end->uses_dot) {
            collector.push(block_line, WarningKind::NonStandardTimecode,
                           "timecode uses '.' ms separator (spec is ','): " + std::string(timing));
        }
        if (start->seconds > end->seconds) {
            collector.push(block_line, WarningKind::NegativeOrInvertedDuration,
                           "end < start in cue at line " + at_line + "; swapped");
            std::swap(start, end);
        }

        std::string joined_text;
        for (bool first_line = true; i < lines.size(); first_line = false) {
            const std::string_view line = lines[i++];
            if (is_blank(line)) break;
            if (!first_line) joined_text += '\n';
            joined_text.append(line);
        }
        const std::string stripped = io::srt_markup_to_plain(joined_text);
        const std::string_view cue_text = trim_unicode_space(stripped);
        if (cue_text.empty()) {
            collector.push(block_line, WarningKind::EmptyCueText,
                           "cue at line " + at_line + " has empty text; dropped");
            continue;
        }
        entries.push_back({std::string(cue_text), start->seconds, end->seconds, std::move(joined_text)});
    }
    return entries;
}

Result<std::pair<std::vector<SrtEntry>, std::vector<CaptionImportWarning>>> parse_srt_with_warnings(
    std::string_view text) {
    WarningCollector collector;
    auto entries = parse_srt_inner(text, collector);
    if (!entries) return std::unexpected(std::move(entries.error()));
    return std::pair{std::move(*entries), std::move(collector).into_warnings()};
}

Result<std::vector<SrtEntry>> parse_srt(std::string_view text) {
    WarningCollector ignored;
    return parse_srt_inner(text, ignored);
}

}  // namespace tavik::caption
