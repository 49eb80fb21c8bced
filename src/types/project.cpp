#include "types/project.hpp"

namespace tavik::types {

json::Result<std::string> project_answer_text(const ProjectState* project) {
    if (project == nullptr) return std::string("null");
    return json::to_text(*project);
}

}  // namespace tavik::types
