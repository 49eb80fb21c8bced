#include "types/project.hpp"
#include "utils/json/value.hpp"

namespace tavik::types {

json::Result<std::string> project_answer_text(const ProjectState* project) {
    if (project == nullptr) return std::string("null");
    return json::to_text(*project);
}

}  // namespace tavik::types

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::ProjectInfo);
TAVIK_JSON_INSTANTIATE(tavik::types::ProjectState);
