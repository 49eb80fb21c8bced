#include "caption/io/vtt/write.hpp"

#include <unordered_set>
#include <vector>

#include "caption/cue_time.hpp"
#include "caption/io/cue_order.hpp"
#include "caption/io/line_breaks.hpp"
#include "caption/io/markup.hpp"
#include "types/caption/text_scan.hpp"

namespace tavik::caption::io::vtt {

namespace {

// "-->" ends a header block or starts a cue wherever it appears, and an
// identifier may not hold it: each is shortened until none is left.
std::string without_arrows(std::string text) {
    for (std::size_t at = text.find("-->"); at != std::string::npos; at = text.find("-->", at == 0 ? 0 : at - 1)) {
        text.erase(at + 1, 1);
    }
    return text;
}

// A region id is one word of a cue's settings: blanks become '_'.
std::string region_word(std::string_view id) {
    std::string out = without_arrows(one_line(id));
    for (char& c : out) {
        if (c == ' ' || c == '\t' || c == '\f') c = '_';
    }
    return out;
}

void append_block_text(std::string& out, const std::string& text) {
    for (const std::string_view line : non_blank_lines(text)) out += without_arrows(std::string(line)) + "\n";
}

void write_header(std::string& out, const types::caption::VttHeader& header) {
    for (const std::string& style : header.styles) {
        out += "\nSTYLE\n";
        append_block_text(out, style);
    }
    for (const types::caption::VttRegion& region : header.regions) {
        out += "\nREGION\n";
        if (!region.id.empty()) out += "id:" + region_word(region.id) + "\n";
        for (const auto& [key, value] : region.settings) {
            out += without_arrows(one_line(key)) + ":" + without_arrows(one_line(value)) + "\n";
        }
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
// non-blank lines are written; an arrow in the text is written with its
// '>' escaped, which every reader shows as the arrow again.
void append_cue_text(std::string& out, std::string_view text) {
    bool first = true;
    for (std::string_view line : non_blank_lines(text)) {
        if (!first) out += '\n';
        first = false;
        for (std::size_t at = line.find("-->"); at != std::string_view::npos; at = line.find("-->")) {
            out.append(line.substr(0, at));
            out += "--&gt;";
            line.remove_prefix(at + 3);
        }
        out.append(line);
    }
}

std::string timestamp(const types::Time& time) {
    return millisecond_timestamp(whole_units(time, 1000), '.');
}

}  // namespace

std::string write_vtt_text(const types::caption::CaptionFile& file) {
    std::string out = "WEBVTT";
    if (file.vtt_header && file.vtt_header->header_suffix) {
        // The suffix stays on the signature line, after a blank.
        const std::string suffix = without_arrows(one_line(*file.vtt_header->header_suffix));
        if (!suffix.empty() && suffix.front() != ' ' && suffix.front() != '\t') out += ' ';
        out += suffix;
    }
    out += '\n';
    if (file.vtt_header) write_header(out, *file.vtt_header);

    std::unordered_set<std::string> used_ids;
    for (const PlacedCue& placed : cues_by_start(file, Layers::VisibleOnly, EqualStarts::LowerZIndexFirst)) {
        const types::caption::CaptionCue& cue = *placed.cue;
        if (!shown_outside_ass(cue)) continue;
        out += '\n';
        // An identifier is one line without an arrow; one left blank is
        // not written.
        if (cue.source_cue_id) {
            const std::string id = without_arrows(one_line(*cue.source_cue_id));
            if (!types::caption::trim_unicode_space(id).empty()) out += unique_identifier(id, used_ids) + "\n";
        }
        out += timestamp(cue.start) + " --> " + timestamp(cue.end);
        if (cue.region_id && !region_word(*cue.region_id).empty()) out += " region:" + region_word(*cue.region_id);
        if (cue.effect) {
            const std::string settings = without_arrows(one_line(*cue.effect));
            if (!types::caption::trim_unicode_space(settings).empty()) out += " " + settings;
        }
        out += '\n';
        append_cue_text(out, cue_text_for(file, cue, TextTarget::Vtt));
        out += '\n';
    }
    return out;
}

}  // namespace tavik::caption::io::vtt
