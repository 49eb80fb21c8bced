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
        case EditFamily::Replace: return "Replace";
        case EditFamily::ClipProperties: return "Clip property";
        case EditFamily::Transitions: return "Transition";
        case EditFamily::Effect: return "Effect";
        case EditFamily::Linking: return "Linking";
        case EditFamily::Grouping: return "Grouping";
        case EditFamily::CaptionClips: return "Caption clip";
        case EditFamily::Subtitle: return "Caption document";
        case EditFamily::Paste: return "Paste";
        case EditFamily::Marker: return "Marker";
        case EditFamily::Sequence: return "Sequence";
        case EditFamily::Clip:
        case EditFamily::Trim:
        case EditFamily::Track:
        case EditFamily::Text:
        case EditFamily::Layers: return std::nullopt;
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
