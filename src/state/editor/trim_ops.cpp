#include "state/editor/trim_ops.hpp"

namespace tavik::state::editor {

EditOutcome dispatch_trim(types::Sequence&, const EditCommand&) {
    return rejected("The sequence editor's trim commands are not built yet");
}

}  // namespace tavik::state::editor
