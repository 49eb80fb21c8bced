#pragma once
// The title layer commands: adding, copying, removing, restoring and
// reordering the text and shape layers of a title, restyling and placing
// them, and the responsive pins that keep one layer placed relative to
// another.

#include <expected>
#include <vector>

#include "base/error.hpp"
#include "state/editor/edit_outcome.hpp"
#include "types/clip/responsive_pin.hpp"
#include "types/clip/title_layer.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// Applies one layer command; any other kind is an `Internal` error. Every
// check runs before the clip changes, so a refusal changes nothing.
EditOutcome dispatch_layer(types::Sequence& sequence, const EditCommand& command);

// Whether `pin` may join `pins` among `layers`: not pinned to itself, both
// layers present, and following the parents of the existing pins from its
// own parent reaches neither its layer nor a layer twice. Refusals, in
// that order: "a layer cannot be pinned to itself", "responsive pin
// references a missing title layer", "responsive pins cannot form a cycle".
std::expected<void, TavikError> validate_responsive_pin(const std::vector<types::clip::TitleLayer>& layers,
                                                        const std::vector<types::clip::ResponsivePin>& pins,
                                                        const types::clip::ResponsivePin& pin);

}  // namespace tavik::state::editor
