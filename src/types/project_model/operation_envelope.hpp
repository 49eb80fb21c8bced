#pragma once
// One operation of a commit to a document. Its value form feeds the commit's
// request hash, so equal operations must give equal values: the payload's
// objects are sorted by key like every value tree.

#include <optional>

#include <nlohmann/json.hpp>

#include "types/project_model/actor.hpp"
#include "types/project_model/ids.hpp"
#include "types/project_model/revision_number.hpp"
#include "types/project_model/written_record.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::project_model {

struct OperationEnvelope {
    utils::Uuid operation_id;
    DocumentId document_id;
    RevisionNumber base_revision;  // the revision the operation was made against
    std::optional<utils::Uuid> group_id;
    Actor actor;
    std::optional<utils::Uuid> undo_of;  // the earlier operation this one undoes
    nlohmann::json payload;
    json::UtcDateTime client_created_at;

    friend bool operator==(const OperationEnvelope&, const OperationEnvelope&) = default;
};

}  // namespace tavik::types::project_model

// Only written: all eight keys, an absent group or undo target as null.
template <>
struct tavik::json::Codec<tavik::types::project_model::OperationEnvelope>
    : tavik::types::project_model::WrittenRecord<tavik::types::project_model::OperationEnvelope,
                                                 "OperationEnvelope"> {
    using O = tavik::types::project_model::OperationEnvelope;
    static constexpr auto fields = std::tuple{
        field<"operation_id">(&O::operation_id),
        field<"document_id">(&O::document_id),
        field<"base_revision">(&O::base_revision),
        field<"group_id">(&O::group_id),
        field<"actor">(&O::actor),
        field<"undo_of">(&O::undo_of),
        field<"payload">(&O::payload),
        field<"client_created_at">(&O::client_created_at),
    };
};
