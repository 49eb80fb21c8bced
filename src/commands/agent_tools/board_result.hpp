#pragma once
// The pure pieces of the board's result tools: the next result code of a
// card and the one commit operation of each way of managing a result. The
// tools' flows (publish, commit, persisted-effect checks) use them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavik-production-contract/models/version.hpp"

namespace tavik::commands::agent_tools::board_result {

// "v" + (the largest vN/VN number + 1), "v1" when no code counts.
std::string next_code(const std::vector<const production_contract::ProductionVersion*>& versions);

struct AddResultArgs {
    std::string card_id;
    std::string file_path;
    std::optional<std::string> project_id;
};

// What a result file may be: the files of this Project only.
struct ResultFileScope {
    std::optional<std::filesystem::path> project_folder;
    std::vector<std::string> media_files;     // the project's media items
    std::vector<std::string> render_outputs;  // this project's finished renders
};

// The model names the file, and text the model read can steer it, so the
// file is resolved through every link first and accepted only inside the
// project folder, as one of its media items or as one of its finished
// renders: "Result files must come from this Project" otherwise.
std::expected<std::filesystem::path, std::string> confine_result_file(std::string_view file_path,
                                                                      const ResultFileScope& scope);

}  // namespace tavik::commands::agent_tools::board_result

namespace tavik::commands::agent_tools::board_result_manage {

enum class Action { rename, approve, request_changes, remove, pin, unpin };

struct Args {
    std::string card_id;
    std::string version_id;
    Action action = Action::rename;
    std::uint64_t expected_revision = 0;
    std::optional<std::string> title;
    std::optional<std::uint64_t> expected_metadata_revision;
    std::optional<std::uint64_t> expected_review_status_revision;
    std::optional<std::uint64_t> expected_representative_revision;
    std::optional<std::string> project_id;
};

// The revision when present and not 0, else "{name} must be a positive
// revision from read_board_card".
std::expected<std::uint64_t, std::string> positive(const std::optional<std::uint64_t>& value, std::string_view name);
// The action's one operation; title and revision errors come first.
std::expected<nlohmann::json, std::string> operation(const Args& args, const std::string& operation_id);

}  // namespace tavik::commands::agent_tools::board_result_manage

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::board_result_manage::Action>
    : tavik::json::Enum<tavik::commands::agent_tools::board_result_manage::Action, "Action"> {
    using A = tavik::commands::agent_tools::board_result_manage::Action;
    static constexpr auto variants = names<A>({{A::rename, "rename"},
                                               {A::approve, "approve"},
                                               {A::request_changes, "request_changes"},
                                               {A::remove, "delete"},
                                               {A::pin, "pin"},
                                               {A::unpin, "unpin"}});
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::board_result_manage::Args>
    : tavik::json::Record<tavik::commands::agent_tools::board_result_manage::Args, "Args", tavik::json::strict> {
    using R = tavik::commands::agent_tools::board_result_manage::Args;
    static constexpr auto fields = std::tuple{
        field<"cardId">(&R::card_id),
        field<"versionId">(&R::version_id),
        field<"action">(&R::action),
        field<"expectedRevision">(&R::expected_revision),
        field<"title">(&R::title).with_default(),
        field<"expectedMetadataRevision">(&R::expected_metadata_revision).with_default(),
        field<"expectedReviewStatusRevision">(&R::expected_review_status_revision).with_default(),
        field<"expectedRepresentativeRevision">(&R::expected_representative_revision).with_default(),
        field<"_projectId">(&R::project_id).with_default()};
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::board_result::AddResultArgs>
    : tavik::json::Record<tavik::commands::agent_tools::board_result::AddResultArgs, "AddResultArgs",
                          tavik::json::strict> {
    using R = tavik::commands::agent_tools::board_result::AddResultArgs;
    static constexpr auto fields = std::tuple{field<"cardId">(&R::card_id), field<"filePath">(&R::file_path),
                                              field<"_projectId">(&R::project_id).with_default()};
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::board_result_manage::Args);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::board_result::AddResultArgs);
