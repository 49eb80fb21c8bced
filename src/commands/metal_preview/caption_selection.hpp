#pragma once
// Captions handled directly on the Program monitor: where the selected
// caption's box lies and how it turns (drawn by every Program paint over
// the frame), and a caption cue shown displaced while the user drags it,
// without touching the project. Neither command repaints by itself.
//
//   update_caption_selection(state, {.visible = true, .x_percent = 50, ...});
//   preview_caption_drag(session, state, CaptionDragInput{cue, 12, -4});   // true: the overlay draws it moved
//   preview_caption_drag(session, state, std::nullopt);                   // ends the preview

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "preview/caption_selection_chrome.hpp"
#include "runtime/runtime.hpp"
#include "types/caption/cue.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::preview {
class MetalPreviewState;
}

namespace tavik::state {
class ProjectSession;
}

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::metal_preview::caption_selection {

// The page's selection box: an object, or an array of the thirteen values
// in this order. Percent of the frame unless named otherwise.
struct CaptionSelectionInput {
    bool visible = false;
    float x_percent = 0;
    float y_percent = 0;
    float width_percent = 0;
    float height_percent = 0;
    std::optional<float> horizontal_anchor;  // none: 0.5
    float vertical_anchor = 0;
    float angle_degrees = 0;
    float rotation_x_degrees = 0;
    float rotation_y_degrees = 0;
    float perspective_distance_percent = 0;
    std::optional<float> rotation_pivot_x_percent;  // none: x_percent
    std::optional<float> rotation_pivot_y_percent;  // none: y_percent
};

inline constexpr std::size_t kSelectionValues = 13;

// The dragged cue and its offset: an object, or an array of the three.
struct CaptionDragInput {
    utils::Uuid cue_id;
    float dx = 0;
    float dy = 0;
};

// The chrome the Program paint draws, the defaults applied.
tavik::preview::CaptionSelectionChrome chrome_of(const CaptionSelectionInput& selection);

// Replaces the whole selection chrome; PlaybackError "caption_selection
// lock poisoned" should the chrome's lock be unusable.
Result<void> update_caption_selection(tavik::preview::MetalPreviewState& state, const CaptionSelectionInput& selection);

// The cue `cue_id` of the active file of the active caption document of
// sequence `sequence_id`, searched layer by layer; none when any step is
// missing.
std::optional<types::caption::CaptionCue> active_caption_cue(const types::ProjectState& project,
                                                             const utils::Uuid& sequence_id,
                                                             const utils::Uuid& cue_id);

// Sets, moves or (without a drag) ends the caption drag of the Program
// overlay; answers whether a drag is set afterwards. The project is read
// only on the first call for a cue: later calls keep the copy taken then.
runtime::Task<bool> preview_caption_drag(std::shared_ptr<state::ProjectSession> session,
                                         std::shared_ptr<tavik::preview::MetalPreviewState> state,
                                         std::optional<CaptionDragInput> drag);

// Binds update_caption_selection and preview_caption_drag.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::metal_preview::caption_selection

template <>
struct tavik::json::Codec<tavik::commands::metal_preview::caption_selection::CaptionSelectionInput>
    : tavik::json::Record<tavik::commands::metal_preview::caption_selection::CaptionSelectionInput,
                          "CaptionSelectionInput"> {
    using T = tavik::commands::metal_preview::caption_selection::CaptionSelectionInput;
    static constexpr auto fields = std::tuple{
        field<"visible">(&T::visible),
        field<"xPercent">(&T::x_percent),
        field<"yPercent">(&T::y_percent),
        field<"widthPercent">(&T::width_percent),
        field<"heightPercent">(&T::height_percent),
        field<"horizontalAnchor">(&T::horizontal_anchor),
        field<"verticalAnchor">(&T::vertical_anchor),
        field<"angleDegrees">(&T::angle_degrees),
        field<"rotationXDegrees">(&T::rotation_x_degrees),
        field<"rotationYDegrees">(&T::rotation_y_degrees),
        field<"perspectiveDistancePercent">(&T::perspective_distance_percent),
        field<"rotationPivotXPercent">(&T::rotation_pivot_x_percent),
        field<"rotationPivotYPercent">(&T::rotation_pivot_y_percent),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::metal_preview::caption_selection::CaptionDragInput>
    : tavik::json::Record<tavik::commands::metal_preview::caption_selection::CaptionDragInput, "CaptionDragInput"> {
    using T = tavik::commands::metal_preview::caption_selection::CaptionDragInput;
    static constexpr auto fields = std::tuple{
        field<"cueId">(&T::cue_id),
        field<"dx">(&T::dx),
        field<"dy">(&T::dy),
    };
};

// Compiled once, in caption_selection.cpp.
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::caption_selection::CaptionSelectionInput);
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::caption_selection::CaptionDragInput);
