#pragma once
// A document's whole state at one revision, as the repository hands it out.
// It has no JSON form of its own; callers use its fields one by one.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "types/project_model/ids.hpp"
#include "types/project_model/revision_number.hpp"

namespace tavik::types::project_model {

struct DocumentSnapshot {
    DocumentId document_id;
    RevisionNumber revision;
    std::uint32_t schema_version = 0;
    nlohmann::json state;
    std::string content_hash;  // recorded with that state

    friend bool operator==(const DocumentSnapshot&, const DocumentSnapshot&) = default;
};

}  // namespace tavik::types::project_model
