#include "caption/io/vtt/parse.hpp"

#include <algorithm>

#include "caption/cue_time.hpp"
#include "caption/diagnostics.hpp"
#include "caption/file_bytes.hpp"
#include "caption/import_error.hpp"
#include "caption/io/vtt/layers.hpp"
#include "caption/scan.hpp"
#include "caption/text_normalize.hpp"
#include "utils/font_util.hpp"
#include "types/caption/text_scan.hpp"

namespace tavik::caption::io::vtt {

using types::caption::CaptionCue;
using types::caption::CaptionFile;
using types::caption::trim_unicode_space;
using types::caption::VttHeader;
using types::caption::VttRegion;

namespace {

TavikError format_error(std::string message) { return caption_import_error("format", std::move(message)); }

constexpr std::string_view kNoTimingLine = "neither a cue nor a header block";

// Where the bytes stop being UTF-8, worded as the standard decoder words it.
std::optional<std::string> utf8_error(std::string_view bytes) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned b0 = at(i);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        const std::size_t width = in(b0, 0xC2, 0xDF)   ? 2
                                  : in(b0, 0xE0, 0xEF) ? 3
                                  : in(b0, 0xF0, 0xF4) ? 4
                                                       : 0;
        // How many bytes from i are a valid beginning; `width` means all.
        std::size_t good = width == 0 ? 0 : 1;
        if (good == 1 && i + 1 < bytes.size()) {
            const unsigned b1 = at(i + 1);
            const bool second_ok = b0 == 0xE0   ? in(b1, 0xA0, 0xBF)
                                   : b0 == 0xED ? in(b1, 0x80, 0x9F)
                                   : b0 == 0xF0 ? in(b1, 0x90, 0xBF)
                                   : b0 == 0xF4 ? in(b1, 0x80, 0x8F)
                                                : in(b1, 0x80, 0xBF);
            if (second_ok) {
                good = 2;
                while (good < width && i + good < bytes.size() && in(at(i + good), 0x80, 0xBF)) ++good;
            }
        }
        if (good == width) {
            i += width;
            continue;
        }
        if (width > 0 && i + good == bytes.size()) {
            return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        }
        return "invalid utf-8 sequence of " + std::to_string(std::max<std::size_t>(good, 1)) +
               " bytes from index " + std::to_string(i);
    }
    return std::nullopt;
}

Result<std::uint64_t> timecode_integer(std::string_view part, std::string_view timecode) {
    if (const auto v = parse_u64(part)) return *v;
    return std::unexpected(format_error("invalid integer in timecode " + std::string(timecode)));
}

void add_region(const std::vector<std::string_view>& lines, VttHeader& header) {
    VttRegion region;
    std::vector<std::string_view> setting_lines;
    std::string_view first = trim_unicode_space(lines[0]);
    first.remove_prefix(std::string_view("REGION").size());
    if (first = trim_unicode_space(first); !first.empty()) setting_lines.push_back(first);
    setting_lines.insert(setting_lines.end(), lines.begin() + 1, lines.end());
    for (const std::string_view line : setting_lines) {
        for (const std::string_view token : split_at_space(line)) {
            const std::size_t colon = token.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string_view key = token.substr(0, colon);
            std::string value(token.substr(colon + 1));
            std::string lower = fonts::ascii_lower(std::string(key));
            if (lower == "id") {
                region.id = std::move(value);
            } else {
                region.settings.insert_or_assign(std::move(lower), std::move(value));
            }
        }
    }
    if (!region.id.empty() || !region.settings.empty()) header.regions.push_back(std::move(region));
}

Result<void> add_cue(const std::vector<std::string_view>& lines, std::vector<CaptionCue>& cues) {
    std::optional<std::string> identifier;
    std::size_t timing_index = 0;
    if (lines[0].find("-->") == std::string_view::npos) {
        if (lines.size() < 2 || lines[1].find("-->") == std::string_view::npos) {
            return std::unexpected(format_error(std::string(kNoTimingLine)));
        }
        identifier = std::string(trim_unicode_space(lines[0]));
        timing_index = 1;
    }
    const std::string_view timing = lines[timing_index];
    const std::size_t arrow = timing.find("-->");
    std::string_view end_text;
    const std::string_view settings =
        trim_unicode_space(split_at_first_space(trim_unicode_space(timing.substr(arrow + 3)), end_text));
    const auto start = parse_vtt_timecode(timing.substr(0, arrow));
    if (!start) return std::unexpected(start.error());
    const auto end = parse_vtt_timecode(end_text);
    if (!end) return std::unexpected(end.error());

    std::optional<std::string> region_id;
    std::string effect;
    for (const std::string_view token : split_at_space(settings)) {
        if (token.size() >= 7 && token.starts_with("region:")) {
            region_id = std::string(token.substr(7));
            continue;
        }
        if (!effect.empty()) effect += ' ';
        effect.append(token);
    }

    std::string text;
    for (std::size_t i = timing_index + 1; i < lines.size(); ++i) {
        if (i > timing_index + 1) text += '\n';
        text.append(lines[i]);
    }
    CaptionCue cue = CaptionCue::create(caption_time(*start), caption_time(*end), compose_hangul_nfc(text));
    cue.source_cue_id = std::move(identifier);
    cue.region_id = std::move(region_id);
    if (!effect.empty()) cue.effect = std::move(effect);
    cues.push_back(std::move(cue));
    return {};
}

// Files one block into the header or the cues, or drops it. A cue whose
// timing does not read fails here; the caller skips it.
Result<void> handle_block(const std::vector<std::string_view>& lines, std::vector<CaptionCue>& cues,
                          VttHeader& header) {
    const std::string_view first = trim_unicode_space(lines[0]);
    if (first.starts_with("NOTE")) {
        header.notes.push_back(vtt_block_body(lines, "NOTE"));
    } else if (first.starts_with("STYLE")) {
        header.styles.push_back(vtt_block_body(lines, "STYLE"));
    } else if (first.starts_with("REGION")) {
        add_region(lines, header);
    } else {
        return add_cue(lines, cues);
    }
    return {};
}

}  // namespace

std::string vtt_block_body(const std::vector<std::string_view>& lines, std::string_view keyword) {
    std::string_view first = trim_unicode_space(lines[0]);
    if (first.starts_with(keyword)) first.remove_prefix(keyword.size());
    first = trim_start_space(first);
    std::string body(first);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (i > 1 || !body.empty()) body += '\n';
        body.append(lines[i]);
    }
    while (body.ends_with('\n')) body.pop_back();
    return body;
}

Result<double> parse_vtt_timecode(std::string_view text) {
    const std::string_view t = trim_unicode_space(text);
    const std::size_t dot = t.rfind('.');
    if (dot == std::string_view::npos) {
        return std::unexpected(format_error("VTT timecode missing dot ms separator: " + std::string(t)));
    }
    // Exactly three digits of milliseconds, as every WebVTT parser demands:
    // "1.5" is not 1.005 s, and browsers drop such a cue.
    const std::string_view ms_part = t.substr(dot + 1);
    const auto millis = parse_u64(ms_part);
    if (!millis || ms_part.size() != 3 || ms_part.starts_with('+')) {
        return std::unexpected(format_error("invalid ms in " + std::string(t)));
    }
    const auto parts = split_all(t.substr(0, dot), ":");
    if (parts.size() != 2 && parts.size() != 3) {
        return std::unexpected(format_error("invalid HH:MM:SS in " + std::string(t)));
    }
    std::uint64_t fields[3] = {0, 0, 0};
    const std::size_t skip = 3 - parts.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto value = timecode_integer(parts[i], t);
        if (!value) return std::unexpected(value.error());
        // Minutes and seconds are two digits below 60; hours any digits.
        const bool hours = skip + i == 0;
        if (parts[i].starts_with('+') || (!hours && (parts[i].size() != 2 || *value > 59))) {
            return std::unexpected(format_error("invalid HH:MM:SS in " + std::string(t)));
        }
        fields[skip + i] = *value;
    }
    return static_cast<double>(*millis) / 1000 +
           (static_cast<double>(fields[0]) * 3600 + static_cast<double>(fields[1]) * 60 +
            static_cast<double>(fields[2]));
}

namespace {

// The text as a WebVTT parser sees it before it looks for lines: CR LF and
// lone CRs become line feeds, NUL becomes U+FFFD.
std::string preprocessed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;
            out += '\n';
        } else if (c == '\0') {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

Result<CaptionFile> parse_vtt_text(std::string name, std::string_view source) {
    const std::string normalized = preprocessed(source);
    const std::string_view text = normalized;
    const std::size_t lf = text.find('\n');
    std::string_view signature = strip_leading_bom(text.substr(0, lf));
    if (!signature.starts_with("WEBVTT")) return std::unexpected(format_error("missing WEBVTT header"));

    VttHeader header;
    if (signature.size() > 6) header.header_suffix = std::string(signature.substr(6));
    std::vector<CaptionCue> cues;
    WarningCollector warnings;
    std::vector<std::string_view> block;
    std::uint32_t line_number = 1;
    std::uint32_t block_line = 0;
    // The lines right after the signature line are header metadata.
    bool in_header = true;
    const auto flush = [&] {
        if (block.empty()) return;
        const bool metadata = in_header && block_line == 2;
        if (auto handled = handle_block(block, cues, header); !handled && !metadata) {
            const auto* failure = handled.error().as<error_kind::CaptionImport>();
            const std::string why = failure ? failure->message : handled.error().to_string();
            // A block without a timing line is no cue at all; one whose
            // timing does not read is a cue browsers drop.
            warnings.push(block_line,
                          why == kNoTimingLine ? WarningKind::DroppedHeaderBlock : WarningKind::NonStandardTimecode,
                          "block at line " + std::to_string(block_line) + " skipped: " + why);
        }
        block.clear();
        in_header = false;
    };
    const std::string_view rest = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    for (const std::string_view line : split_lines(rest)) {
        ++line_number;
        if (!trim_unicode_space(line).empty()) {
            if (block.empty()) block_line = line_number;
            block.push_back(line);
        } else {
            flush();
            in_header = false;
        }
    }
    flush();

    CaptionFile file = CaptionFile::create(std::move(name));
    file.source_format = types::caption::CaptionFormat::Vtt;
    file.source_encoding = "UTF-8";
    file.layers = partition_same_time_cues(std::move(cues));
    if (!header.empty()) file.vtt_header = std::move(header);
    file.import_warnings = std::move(warnings).into_warnings();
    return file;
}

Result<CaptionFile> read_vtt_file(const std::filesystem::path& path) {
    auto bytes = read_caption_file_bytes(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto error = utf8_error(*bytes)) {
        return std::unexpected(caption_import_error("encoding", "VTT must be UTF-8: " + *error));
    }
    auto file = parse_vtt_text(caption_file_name(path), *bytes);
    if (file) file->source_path = path.string();
    return file;
}

}  // namespace tavik::caption::io::vtt
