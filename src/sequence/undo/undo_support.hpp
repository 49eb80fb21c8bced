#pragma once
// What the undo and redo sources share: the answer of a step they refuse.

#include <expected>
#include <string>
#include <utility>

#include "base/error.hpp"

namespace tavik::commands::sequence_undo {

inline std::unexpected<TavikError> rejected(std::string text) {
    return std::unexpected(TavikError::edit_rejected(std::move(text)));
}

}  // namespace tavik::commands::sequence_undo
