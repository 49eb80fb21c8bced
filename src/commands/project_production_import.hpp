#pragma once
// Reviewed rows of a spreadsheet import applied to a team project's board in
// one request. The request and every row are checked and made into contract
// values before any guard runs; the import goes only to the server (never
// kept on the device) and its answer is verified as a whole.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "production_tracking/project_production_validation.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project_production_import {

template <class T = void>
using Checked = std::expected<T, std::string>;

struct ImportCreateRow {
    std::uint64_t source_row_index = 0;
    std::optional<std::string> ambiguity_resolution;
    production_tracking::ShotCreateInput shot;
};

struct ImportUpdateRow {
    std::uint64_t source_row_index = 0;
    std::optional<std::string> ambiguity_resolution;
    std::string shot_id;
    nlohmann::json patch;
    std::map<std::string, std::uint64_t> expected_field_revisions;
};

struct ImportSkipRow {
    std::uint64_t source_row_index = 0;
    std::optional<std::string> ambiguity_resolution;
    std::string reason;
};

using ImportRowAction = std::variant<ImportCreateRow, ImportUpdateRow, ImportSkipRow>;

struct ApplyProductionImportRequest {
    std::string expected_project_id;
    std::string receipt;
    std::string commit_id;
    std::string operation_id;
    std::uint64_t expected_revision = 0;
    std::vector<ImportRowAction> rows;
};

inline constexpr std::size_t kMaxImportRows = 1000;

// One row in its contract form, or the row's message.
Checked<nlohmann::json> import_row_value(const ImportRowAction& row);
// {commit_id, expected_revision, operation_id, receipt, rows}, or the first fault.
Checked<nlohmann::json> import_body(const ApplyProductionImportRequest& request);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_production_import

template <>
struct tavik::json::Codec<tavik::commands::project_production_import::ImportCreateRow>
    : tavik::json::Record<tavik::commands::project_production_import::ImportCreateRow, "ImportCreateRow"> {
    using R = tavik::commands::project_production_import::ImportCreateRow;
    static constexpr auto fields =
        std::tuple{field<"sourceRowIndex">(&R::source_row_index),
                   field<"ambiguityResolution">(&R::ambiguity_resolution).skip_if_absent(), field<"shot">(&R::shot)};
};

template <>
struct tavik::json::Codec<tavik::commands::project_production_import::ImportUpdateRow>
    : tavik::json::Record<tavik::commands::project_production_import::ImportUpdateRow, "ImportUpdateRow"> {
    using R = tavik::commands::project_production_import::ImportUpdateRow;
    static constexpr auto fields =
        std::tuple{field<"sourceRowIndex">(&R::source_row_index),
                   field<"ambiguityResolution">(&R::ambiguity_resolution).skip_if_absent(),
                   field<"shotId">(&R::shot_id), field<"patch">(&R::patch),
                   field<"expectedFieldRevisions">(&R::expected_field_revisions)};
};

template <>
struct tavik::json::Codec<tavik::commands::project_production_import::ImportSkipRow>
    : tavik::json::Record<tavik::commands::project_production_import::ImportSkipRow, "ImportSkipRow"> {
    using R = tavik::commands::project_production_import::ImportSkipRow;
    static constexpr auto fields =
        std::tuple{field<"sourceRowIndex">(&R::source_row_index),
                   field<"ambiguityResolution">(&R::ambiguity_resolution).skip_if_absent(),
                   field<"reason">(&R::reason)};
};

template <>
struct tavik::json::Codec<tavik::commands::project_production_import::ImportRowAction>
    : tavik::json::TaggedEnum<tavik::commands::project_production_import::ImportRowAction, "ImportRowAction",
                              "action"> {
    static constexpr auto tags = std::array<std::string_view, 3>{"create", "update", "skip"};
};

template <>
struct tavik::json::Codec<tavik::commands::project_production_import::ApplyProductionImportRequest>
    : tavik::json::Record<tavik::commands::project_production_import::ApplyProductionImportRequest,
                          "ApplyProductionImportRequest", tavik::json::strict> {
    using R = tavik::commands::project_production_import::ApplyProductionImportRequest;
    static constexpr auto fields =
        std::tuple{field<"expectedProjectId">(&R::expected_project_id), field<"receipt">(&R::receipt),
                   field<"commitId">(&R::commit_id), field<"operationId">(&R::operation_id),
                   field<"expectedRevision">(&R::expected_revision), field<"rows">(&R::rows)};
};

// Compiled once, in project_production_import.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project_production_import::ImportCreateRow);
TAVIK_JSON_EXTERN(tavik::commands::project_production_import::ImportUpdateRow);
TAVIK_JSON_EXTERN(tavik::commands::project_production_import::ImportSkipRow);
TAVIK_JSON_EXTERN(tavik::commands::project_production_import::ImportRowAction);
TAVIK_JSON_EXTERN(tavik::commands::project_production_import::ApplyProductionImportRequest);
