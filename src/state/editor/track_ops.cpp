#include "state/editor/track_ops.hpp"

namespace tavik::state::editor {

EditOutcome dispatch_track(types::Sequence&, const EditCommand&) {
    return rejected("The sequence editor's track commands are not built yet");
}

}  // namespace tavik::state::editor
