#pragma once
// The native monitors' shared state, registered once at start-up as managed
// state. The monitors' baselines and frames join it as the preview is built;
// until then commands that take it only need it to be registered.

namespace tavik::preview {

class MetalPreviewState {
public:
    MetalPreviewState() = default;
    MetalPreviewState(const MetalPreviewState&) = delete;
    MetalPreviewState& operator=(const MetalPreviewState&) = delete;
};

}  // namespace tavik::preview
