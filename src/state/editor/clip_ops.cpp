#include "state/editor/clip_ops.hpp"

namespace tavik::state::editor {

EditOutcome dispatch_clip(types::Sequence&, const EditCommand&) {
    return rejected("The sequence editor's clip commands are not built yet");
}

}  // namespace tavik::state::editor
