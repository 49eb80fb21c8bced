#include "caption/sbv.hpp"

#include "caption/cue_time.hpp"
#include "caption/import_error.hpp"
#include "caption/diagnostics.hpp"
#include "caption/io/cue_order.hpp"
#include "caption/io/markup.hpp"
#include "caption/scan.hpp"
#include "types/caption/text_scan.hpp"

namespace tavik::caption {

using types::caption::CaptionCue;
using types::caption::CaptionFile;
using types::caption::trim_unicode_space;

namespace {

TavikError parse_error(std::string message) { return caption_import_error("parse", std::move(message)); }

std::vector<std::string_view> split_colons(std::string_view text) { return split_all(text, ":"); }

Result<std::uint64_t> sbv_integer(std::string_view digits, std::string_view timecode) {
    if (const auto v = parse_u64(digits)) return *v;
    return std::unexpected(parse_error("invalid integer in " + std::string(timecode)));
}

Result<std::uint64_t> sbv_millis(std::string_view fraction, std::string_view timecode) {
    if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::unexpected(parse_error("invalid milliseconds in " + std::string(timecode)));
    }
    std::string three(fraction.substr(0, 3));
    three.resize(3, '0');
    return static_cast<std::uint64_t>(std::stoi(three));
}

// A timing line splits at its first comma into two SBV times.
bool is_timing_line(std::string_view line, std::string_view& start, std::string_view& end) {
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return false;
    start = line.substr(0, comma);
    end = line.substr(comma + 1);
    return looks_like_sbv_time(start) && looks_like_sbv_time(end);
}

struct SbvBlock {
    std::optional<types::Time> start;
    std::optional<types::Time> end;
    std::vector<std::string_view> lines;
    std::uint32_t line = 0;  // of the timing line

    // A block with both times, text and an end after its start becomes a
    // cue; one with text that ends before or when it starts is reported.
    // Every block is emptied.
    void flush_into(std::vector<CaptionCue>& cues, WarningCollector& warnings) {
        if (start && end) {
            std::string joined;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i > 0) joined += '\n';
                joined.append(lines[i]);
            }
            const std::string_view text = trim_unicode_space(joined);
            if (end->to_seconds() > start->to_seconds() && !text.empty()) {
                cues.push_back(CaptionCue::create(*start, *end, std::string(text)));
            } else if (!text.empty()) {
                warnings.push(line, WarningKind::NegativeOrInvertedDuration,
                              "cue at line " + std::to_string(line) + " does not end after it starts; dropped");
            }
        }
        *this = {};
    }
};

}  // namespace

bool looks_like_sbv_time(std::string_view text) {
    const auto parts = split_colons(trim_unicode_space(text));
    return parts.size() == 3 && parts[2].find('.') != std::string_view::npos;
}

Result<double> parse_sbv_time(std::string_view text) {
    const auto parts = split_colons(trim_unicode_space(text));
    if (parts.size() != 3) return std::unexpected(parse_error("invalid SBV timecode: " + std::string(text)));
    const auto hours = sbv_integer(parts[0], text);
    if (!hours) return std::unexpected(hours.error());
    const auto minutes = sbv_integer(parts[1], text);
    if (!minutes) return std::unexpected(minutes.error());
    const std::size_t dot = parts[2].find('.');
    if (dot == std::string_view::npos) {
        return std::unexpected(parse_error("missing milliseconds in " + std::string(text)));
    }
    const auto seconds = sbv_integer(parts[2].substr(0, dot), text);
    if (!seconds) return std::unexpected(seconds.error());
    const auto millis = sbv_millis(parts[2].substr(dot + 1), text);
    if (!millis) return std::unexpected(millis.error());
    return ((static_cast<double>(*hours) * 3600 + static_cast<double>(*minutes) * 60) +
            static_cast<double>(*seconds)) +
           static_cast<double>(*millis) / 1000;
}

Result<CaptionFile> parse_sbv_text(std::string name, std::string_view text) {
    std::vector<CaptionCue> cues;
    WarningCollector warnings;
    SbvBlock block;
    std::uint32_t line_number = 0;
    for (const std::string_view raw : split_lines(text)) {
        ++line_number;
        const std::string_view line = strip_leading_bom(trim_end_space(raw));
        std::string_view start_text;
        std::string_view end_text;
        if (trim_start_space(line).empty()) {
            block.flush_into(cues, warnings);
        } else if (is_timing_line(line, start_text, end_text)) {
            const auto start = parse_sbv_time(start_text);
            if (!start) return std::unexpected(start.error());
            const auto end = parse_sbv_time(end_text);
            if (!end) return std::unexpected(end.error());
            block.flush_into(cues, warnings);
            block.start = caption_time(*start);
            block.end = caption_time(*end);
            block.line = line_number;
        } else if (block.start && block.end) {
            block.lines.push_back(line);
        }
    }
    block.flush_into(cues, warnings);

    CaptionFile file = CaptionFile::create(std::move(name));
    file.source_format = types::caption::CaptionFormat::Sbv;
    file.source_encoding = "UTF-8";
    file.layers.front().cues = std::move(cues);
    file.import_warnings = std::move(warnings).into_warnings();
    return file;
}

std::string write_sbv_text(const CaptionFile& file) {
    std::string out;
    bool first = true;
    for (const io::PlacedCue& placed :
         io::cues_by_start(file, io::Layers::VisibleOnly, io::EqualStarts::KeepListOrder)) {
        if (!io::shown_outside_ass(*placed.cue)) continue;
        if (!first) out += "\n\n";
        first = false;
        out += millisecond_timestamp(whole_units(placed.cue->start, 1000), '.', true);
        out += ',';
        out += millisecond_timestamp(whole_units(placed.cue->end, 1000), '.', true);
        out += '\n';
        bool first_line = true;
        const std::string text = io::cue_text_for(file, *placed.cue, io::TextTarget::Plain);
        for (const std::string_view line : split_lines(text)) {
            if (trim_unicode_space(line).empty()) continue;
            if (!first_line) out += '\n';
            out.append(line);
            first_line = false;
        }
    }
    return out;
}

}  // namespace tavik::caption
