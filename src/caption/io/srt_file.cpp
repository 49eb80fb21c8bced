#include "caption/io/srt_file.hpp"

#include <algorithm>
#include <compare>

#include "caption/cue_time.hpp"
#include "caption/file_bytes.hpp"
#include "caption/io/cue_order.hpp"
#include "caption/io/line_breaks.hpp"
#include "caption/io/markup.hpp"
#include "caption/text_normalize.hpp"
#include "types/caption/text_scan.hpp"
#include "utils/font_util.hpp"
#include "types/clip/item.hpp"

namespace tavik::caption::io {

using types::caption::CaptionCue;
using types::caption::CaptionFile;
using types::caption::CaptionLayer;

namespace {

CaptionFile file_from(std::string name, std::vector<SrtEntry> entries,
                      std::vector<CaptionImportWarning> warnings) {
    CaptionFile file = CaptionFile::create(std::move(name));
    file.source_format = types::caption::CaptionFormat::Srt;
    file.layers = {layer_from_entries(entries)};
    file.import_warnings = std::move(warnings);
    return file;
}

// A blank line ends a block, so the text's blank lines are left out.
std::string without_blank_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const std::string_view line : non_blank_lines(text)) {
        if (!out.empty()) out += '\n';
        out.append(line);
    }
    return out;
}

}  // namespace

Result<CaptionFile> read_srt_file(const std::filesystem::path& path) {
    auto decoded = read_decoded_caption_file(path);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    std::vector<CaptionImportWarning> warnings;
    if (fonts::ascii_lower(decoded->encoding) != "utf-8") {
        warnings.push_back({std::nullopt, WarningKind::EncodingFallback,
                            "decoded as " + decoded->encoding +
                                " (guessed from the bytes by statistical encoding detection)"});
    }
    auto parsed = parse_srt_with_warnings(decoded->text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    warnings.insert(warnings.end(), std::make_move_iterator(parsed->second.begin()),
                    std::make_move_iterator(parsed->second.end()));
    CaptionFile file = file_from(caption_file_name(path), std::move(parsed->first), std::move(warnings));
    file.source_path = path.string();
    file.source_encoding = std::move(decoded->encoding);
    return file;
}

Result<CaptionFile> parse_srt_text(std::string name, std::string_view text) {
    auto parsed = parse_srt_with_warnings(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    CaptionFile file = file_from(std::move(name), std::move(parsed->first), std::move(parsed->second));
    file.source_encoding = "UTF-8";
    return file;
}

CaptionLayer layer_from_entries(const std::vector<SrtEntry>& entries) {
    CaptionLayer layer = CaptionLayer::create("Layer 1");
    layer.cues.reserve(entries.size());
    for (const SrtEntry& entry : entries) {
        // The tags become the model's styled runs; an entry made without
        // its source lines has only its plain text.
        const std::string styled = entry.source_text.empty() ? entry.text : srt_markup_to_inline(entry.source_text);
        layer.cues.push_back(CaptionCue::create(caption_time(entry.start), caption_time(entry.end),
                                                compose_hangul_nfc(types::caption::trim_unicode_space(styled))));
    }
    return layer;
}

namespace {

// One numbered block; blocks are separated by an empty line and the last
// one ends without a line feed.
void append_block(std::string& out, std::size_t number, const types::Time& start, const types::Time& end,
                  std::string_view text) {
    if (number > 1) out += "\n\n";
    out += std::to_string(number);
    out += '\n';
    out += millisecond_timestamp(whole_units(start, 1000), ',');
    out += " --> ";
    out += millisecond_timestamp(whole_units(end, 1000), ',');
    out += '\n';
    out += without_blank_lines(text);
}

}  // namespace

std::string write_srt_text(const CaptionFile& file) {
    std::string out;
    std::size_t number = 0;
    for (const PlacedCue& placed : cues_by_start(file, Layers::VisibleOnly, EqualStarts::KeepListOrder)) {
        if (!shown_outside_ass(*placed.cue)) continue;
        append_block(out, ++number, placed.cue->start, placed.cue->end,
                     cue_text_for(file, *placed.cue, TextTarget::Srt));
    }
    return out;
}

std::vector<const types::clip::CaptionClip*> collect_caption_clips(const std::vector<types::Track>& tracks) {
    std::vector<const types::clip::CaptionClip*> clips;
    for (const types::Track& track : tracks) {
        for (const types::clip::ClipItem& item : track.clips) {
            if (const auto* caption = item.get_if<types::clip::CaptionClip>()) clips.push_back(caption);
        }
    }
    // strong_order is a total order on doubles, so a start that is not a
    // number (a zero denominator) cannot break the sort.
    std::stable_sort(clips.begin(), clips.end(), [](const auto* a, const auto* b) {
        return std::strong_order(a->timeline_in.to_seconds(), b->timeline_in.to_seconds()) < 0;
    });
    return clips;
}

std::string generate_srt(const std::vector<const types::clip::CaptionClip*>& clips) {
    std::string out;
    std::size_t number = 0;
    for (const types::clip::CaptionClip* clip : clips) {
        append_block(out, ++number, clip->timeline_in, clip->timeline_out, clip->content);
    }
    return out;
}

}  // namespace tavik::caption::io
