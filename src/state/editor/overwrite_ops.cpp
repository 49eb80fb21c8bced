#include "state/editor/overwrite_ops.hpp"

namespace tavik::state::editor {

EditOutcome apply_overwrite(std::vector<types::Track>&, const utils::Uuid&, const types::Time&,
                            const types::Time&) {
    return rejected("not built yet");
}
utils::Uuid overwrite_piece_id(const utils::Uuid&, const types::Time&) { return {}; }

}  // namespace tavik::state::editor
