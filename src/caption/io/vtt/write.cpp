#include "caption/io/vtt/write.hpp"

#include <unordered_set>

#include "caption/cue_time.hpp"
#include "caption/io/cue_order.hpp"
#include "types/caption/text_scan.hpp"

namespace tavik::caption::io::vtt {

namespace {

void append_block_text(std::string& out, const std::string& text) {
    out += text;
    if (text.empty() || !text.ends_with('\n')) out += '\n';
}

void write_header(std::string& out, const types::caption::VttHeader& header) {
    for (const std::string& style : header.styles) {
        out += "\nSTYLE\n";
        append_block_text(out, style);
    }
    for (const types::caption::VttRegion& region : header.regions) {
        out += "\nREGION\n";
        if (!region.id.empty()) out += "id:" + region.id + "\n";
        for (const auto& [key, value] : region.settings) out += key + ":" + value + "\n";
    }
    for (const std::string& note : header.notes) {
        out += "\nNOTE\n";
        append_block_text(out, note);
    }
}

// The identifier itself, else the first of id-2, id-3, … not used yet.
std::string unique_identifier(const std::string& id, std::unordered_set<std::string>& used) {
    std::string candidate = id;
    for (std::uint64_t n = 2; used.contains(candidate); ++n) candidate = id + "-" + std::to_string(n);
    used.insert(candidate);
    return candidate;
}

// The reader ends a cue at its first blank line, so only the text's
// non-blank lines are written.
void append_cue_text(std::string& out, std::string_view text) {
    bool first = true;
    for (;;) {
        const std::size_t lf = text.find('\n');
        const std::string_view line = text.substr(0, lf);
        if (!types::caption::trim_unicode_space(line).empty()) {
            if (!first) out += '\n';
            out.append(line);
            first = false;
        }
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
}

std::string timestamp(const types::Time& time) {
    return millisecond_timestamp(whole_units(time, 1000), '.');
}

}  // namespace

std::string write_vtt_text(const types::caption::CaptionFile& file) {
    std::string out = "WEBVTT";
    if (file.vtt_header && file.vtt_header->header_suffix) out += *file.vtt_header->header_suffix;
    out += '\n';
    if (file.vtt_header) write_header(out, *file.vtt_header);

    std::unordered_set<std::string> used_ids;
    for (const PlacedCue& placed : cues_by_start(file, Layers::VisibleOnly, EqualStarts::LowerZIndexFirst)) {
        const types::caption::CaptionCue& cue = *placed.cue;
        out += '\n';
        if (cue.source_cue_id) out += unique_identifier(*cue.source_cue_id, used_ids) + "\n";
        out += timestamp(cue.start) + " --> " + timestamp(cue.end);
        if (cue.region_id) out += " region:" + *cue.region_id;
        if (cue.effect && !cue.effect->empty()) out += " " + *cue.effect;
        out += '\n';
        append_cue_text(out, cue.text);
        out += '\n';
    }
    return out;
}

}  // namespace tavik::caption::io::vtt
