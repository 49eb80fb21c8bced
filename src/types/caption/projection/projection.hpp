#pragma once
// The only road from the caption model to caption clips: the visible cues
// of a document's active file, each read at one instant with its effective
// style and turned into a clip with text, runs, colours, decorations,
// position, wrap width and fade worked out. Pure: the document is only read,
// and the clips belong to the caller.
//
//   const auto clips = project_document_cues(document, document.id, 12.5);
//   // the clips showing at 12.5 s, layer by layer, each layer by start

#include <optional>
#include <span>
#include <vector>

#include "types/clip/caption_clip.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::caption {
struct AssScriptInfo;
struct CaptionCue;
struct CaptionDocument;
struct CaptionStyle;
}  // namespace tavik::types::caption

namespace tavik::types::caption::projection {

// The style a cue is drawn with, and whether it came from the file's own
// table (which makes its margins script pixels in an ASS file).
struct ChosenStyle {
    const CaptionStyle* style = nullptr;
    bool from_file = false;
};

// A cue's own style id looks in the file's table first, then in the pool;
// without a match the first style of the file, else of the pool, stands in.
ChosenStyle choose_style(const CaptionCue& cue, std::span<const CaptionStyle> file_styles,
                         std::span<const CaptionStyle> pool);

// Every shown cue of the active file (none without one), or with `at`
// (seconds) only those whose span holds it, ends included. Clips carry
// `track_id` and their cue's id; visible layers come in ascending z_index
// (equal ones in file order), each layer's clips in ascending start (equal
// starts in cue order).
std::vector<clip::CaptionClip> project_document_cues(const CaptionDocument& document,
                                                     const utils::Uuid& track_id,
                                                     std::optional<double> at);

// One cue at `local_time` seconds after its start. `style` is the cue's
// chosen style or null; `styles` are those a \r tag may name; `script_info`
// is the file's, or null. Cue margins are script pixels exactly when the
// file is ASS (that flag also picks the ASS wrap default); style margins
// when the style came from an ASS file's own table.
clip::CaptionClip cue_to_caption_clip_with_margin_units_at(
    const CaptionCue& cue, const CaptionStyle* style, std::span<const CaptionStyle> styles,
    const AssScriptInfo* script_info, const utils::Uuid& track_id, bool cue_margins_in_script_pixels,
    double local_time, bool style_margins_in_script_pixels);

}  // namespace tavik::types::caption::projection
