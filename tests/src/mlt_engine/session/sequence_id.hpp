#pragma once
// The sequence the session tests open graphs for: any id will do.

#include "utils/uuid.hpp"

namespace tavik::mlt_engine::session {

inline const utils::Uuid kSequence = utils::Uuid::v4();

}  // namespace tavik::mlt_engine::session
