#include "state/editor/validation.hpp"

namespace tavik::state::editor {

// The effect and property checks are not written yet: every payload passes,
// and the handlers' own checks are the only ones that run.
std::expected<void, TavikError> validate_command(const types::Sequence&, const EditCommand&) { return {}; }

}  // namespace tavik::state::editor
