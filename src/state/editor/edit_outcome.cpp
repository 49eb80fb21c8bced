#include "state/editor/edit_outcome.hpp"

namespace tavik::state::editor {

std::unexpected<TavikError> rejected(std::string message) {
    return std::unexpected(TavikError::edit_rejected(std::move(message)));
}

}  // namespace tavik::state::editor
