#include "types/project_model/revision_number.hpp"

#include <ostream>

namespace tavik::types::project_model {

std::string debug_string(RevisionNumber number) {
    return "RevisionNumber(" + std::to_string(number.value) + ")";
}

std::ostream& operator<<(std::ostream& os, RevisionNumber number) {
    return os << debug_string(number);
}

}  // namespace tavik::types::project_model
