#pragma once
// What the sequence commands share: the answer of an edit they refuse.

#include <expected>
#include <string>
#include <utility>

#include "base/error.hpp"

namespace tavik::commands::sequence {

inline std::unexpected<TavikError> rejected(std::string message) {
    return std::unexpected(TavikError::edit_rejected(std::move(message)));
}

}  // namespace tavik::commands::sequence
