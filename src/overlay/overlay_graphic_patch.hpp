#pragma once
// Patching an HTML overlay document: a Media Bin graphic is changed by one
// undoable graphic edit; an edit-session copy is first promoted into the
// Media Bin (its text without the session mark imported as a new graphic),
// the edit applied there and the copy removed.

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "graphics/graphic_document_patch.hpp"
#include "overlay_graphic.hpp"
#include "runtime/runtime.hpp"

namespace tavik::overlay_graphic {

// The undo label of a patch, and the name a promoted copy is imported under.
inline constexpr std::string_view kPatchLabel = "Edit HTML Layer";
inline constexpr std::string_view kPromotedName = "HTML Layer";

// `patch_html_overlay_document`: the document's state after the edit (for a
// promoted copy, the new graphic's). Logs "overlay patched" with `ms` and
// `ok` whatever the outcome. Nothing is rolled back: a step that succeeded
// stays done.
runtime::Task<Result<OverlayGraphicDocument>> patch_document(platform::AppHandle* app,
                                                             std::shared_ptr<state::ProjectSession> session,
                                                             std::string path,
                                                             std::vector<graphic_document::GraphicPatchOp> ops);

}  // namespace tavik::overlay_graphic
