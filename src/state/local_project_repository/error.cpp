#include "state/local_project_repository/error.hpp"

namespace tavik::state::local_project_repository {

std::string RepositoryError::to_string() const {
    struct Display {
        std::string operator()(const repository_error::InvalidOperation& e) const {
            return "invalid document operation: " + e.text;
        }
        std::string operator()(const repository_error::Integrity& e) const {
            return "project repository integrity check failed: " + e.text;
        }
    };
    return std::visit(Display{}, kind_);
}

}  // namespace tavik::state::local_project_repository
