#pragma once
// The four keys every change request of the production tracker begins
// with: the project the page shows, the commit that will carry the change,
// the operation within it and the board revision the change was prepared
// against. Requests derive from the record and put its fields first in
// their own tables, so the keys are read, refused and listed alike in all.

#include <cstdint>
#include <string>
#include <tuple>

#include "utils/json/json.hpp"

namespace tavik::commands::production_tracking {

struct ProductionCommitKeys {
    std::string expected_project_id;
    std::string commit_id;
    std::string operation_id;
    std::uint64_t expected_revision = 0;
};

// The commit keys' fields followed by a request's own `fields`.
template <class... Fields>
constexpr auto with_commit_keys(Fields... fields) {
    using K = ProductionCommitKeys;
    return std::tuple{json::field<"expectedProjectId">(&K::expected_project_id),
                      json::field<"commitId">(&K::commit_id), json::field<"operationId">(&K::operation_id),
                      json::field<"expectedRevision">(&K::expected_revision), fields...};
}

}  // namespace tavik::commands::production_tracking
