#include "preview/native_drag_types.hpp"
#include "utils/json/value.hpp"

namespace tavik::preview {

std::string DragError::to_string() const {
    switch (kind_) {
        case Kind::UnsupportedPlatform: return "native drag handoff is macOS-only";
        case Kind::NoNativeView: return "calling window has no NSView";
        case Kind::SessionRefused: return "NSDraggingSession refused to start: " + detail_;
        case Kind::InvalidGhost: return "invalid base64 ghost: " + detail_;
        case Kind::NotMainWebview:
            return "native drag can only be initiated from the main webview, got '" + detail_ + "'";
    }
    return {};
}

MonitorDropPayload drop_payload(MonitorKind monitor, CursorScreen start, CursorScreen end) {
    const double dx = end.x - start.x;
    const double dy = end.y - start.y;
    const bool cancelled = dx * dx + dy * dy <= kCancelRadius * kCancelRadius;
    // The toolkit's screen coordinates already have their origin at the top left.
    return {monitor, end, cancelled ? DragResult::Cancelled : DragResult::Dropped};
}

}  // namespace tavik::preview

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::preview::CursorScreen);
TAVIK_JSON_INSTANTIATE(tavik::preview::MonitorDropPayload);
