#pragma once
// One project of the local catalogue, as the agent's project summary shows
// it.

#include <optional>
#include <string>

#include "types/project_model/ids.hpp"
#include "types/project_model/written_record.hpp"
#include "utils/json/json.hpp"

namespace tavik::types::project_model {

struct ProjectRecord {
    ProjectId id;
    std::string display_name;
    json::UtcDateTime created_at;
    json::UtcDateTime modified_at;
    std::optional<json::UtcDateTime> last_opened_at;  // none: never opened

    friend bool operator==(const ProjectRecord&, const ProjectRecord&) = default;
};

}  // namespace tavik::types::project_model

// Only written: all five keys, a never-opened project with
// "last_opened_at": null.
template <>
struct tavik::json::Codec<tavik::types::project_model::ProjectRecord>
    : tavik::types::project_model::WrittenRecord<tavik::types::project_model::ProjectRecord,
                                                 "ProjectRecord"> {
    using P = tavik::types::project_model::ProjectRecord;
    static constexpr auto fields = std::tuple{
        field<"id">(&P::id),
        field<"display_name">(&P::display_name),
        field<"created_at">(&P::created_at),
        field<"modified_at">(&P::modified_at),
        field<"last_opened_at">(&P::last_opened_at),
    };
};
