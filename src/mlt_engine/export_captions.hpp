#pragma once
// The subtitle stream an export embeds: the sequence's active caption
// document flattened into timed cues on the export's frame grid that never
// overlap (overlapping captions stack their texts in clip order), with an
// ISO 639-3 language code.
//
//   captions "en-US", "Hi" 0–2 s and "Yo" 1–3 s at 30 fps
//     -> eng: [0,30) "Hi", [30,60) "Hi\nYo", [60,90) "Yo"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/clip/caption_clip.hpp"
#include "types/export/request.hpp"
#include "types/export/snapshot.hpp"

namespace tavik::mlt_engine::export_captions {

using FrameWindow = std::pair<std::uint32_t, std::uint32_t>;  // first frame, end frame

struct CandidateCue {
    std::string text;
    std::uint32_t start_frame = 0;
    std::uint32_t end_frame = 0;
    friend bool operator==(const CandidateCue&, const CandidateCue&) = default;
};

struct BoundaryEvents {
    std::vector<std::size_t> starts;
    std::vector<std::size_t> ends;
};

// Absent when the captions are not embedded, there is no active document or
// no cue falls inside the window. Refusals are InvalidExportSettings.
Result<std::optional<mlt::timeline::EmbeddedSubtitleTrack>> build_embedded_subtitle_track(
    const types::export_::ExportRequest& request, const types::export_::SequenceSnapshot& snapshot,
    const mlt::timeline::TimelineSpec& spec, std::optional<FrameWindow> frame_range);

Result<std::optional<CandidateCue>> candidate_from_clip(types::clip::CaptionClip clip,
                                                        const mlt::timeline::TimelineSpec& spec,
                                                        FrameWindow window);

// Emits a cue for [start, end) showing `text`, or extends the last cue when
// it ends at `start` with the same text.
void append_interval(std::vector<mlt::timeline::EmbeddedSubtitleCue>& cues, std::string text,
                     std::uint32_t start, std::uint32_t end);

// The ISO 639-3 code of a BCP-47 tag's primary language, "und" for none.
Result<std::string> subtitle_language(const std::optional<std::string>& tag);

// The text of a caption as a subtitle cue: line breaks unified, object
// replacement characters dropped, control characters replaced, trimmed.
std::string cue_text(std::string_view text);

}  // namespace tavik::mlt_engine::export_captions
