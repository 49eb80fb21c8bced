#include "state/editor/pending_families.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavik::state::editor {

namespace {

using commands::edit::EditFamily;

// The label a refusal names, for each family still without its handler.
std::optional<std::string_view> pending_label(EditFamily family) {
    switch (family) {
        case EditFamily::Text:
        case EditFamily::Layers:
        case EditFamily::Effect:
        case EditFamily::Replace:
        case EditFamily::ClipProperties:
        case EditFamily::Linking:
        case EditFamily::Grouping:
        case EditFamily::CaptionClips:
        case EditFamily::Subtitle:
        case EditFamily::Clip:
        case EditFamily::Trim:
        case EditFamily::Track:
        case EditFamily::Transitions:
        case EditFamily::Paste:
        case EditFamily::Marker:
        case EditFamily::Sequence: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

bool is_pending_family(EditFamily family) { return pending_label(family).has_value(); }

EditOutcome dispatch_pending(types::Sequence&, const EditCommand& command) {
    const auto label = pending_label(commands::edit::family_of(command));
    if (!label) {
        return std::unexpected(TavikError::internal("unexpected command in dispatch_pending"));
    }
    return rejected(std::string(*label) + " commands are not built yet");
}

}  // namespace tavik::state::editor
