#include "commands/agent_tools/board_result.hpp"

#include "commands/agent_tools/board.hpp"
#include "collab/media/workspace_root.hpp"
#include "commands/project_production.hpp"
#include "commands/project_production_effect.hpp"
#include "commands/project_published_files.hpp"
#include "production_tracking/project_production_entity_validation.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/export/export_types.hpp"
#include "utils/json/value.hpp"

#include <limits>
#include <system_error>

#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::board_result {

namespace {

// The number of a "vN" code: one optional "+", then decimal digits only,
// without overflow.
std::optional<std::uint64_t> code_number(std::string_view code) {
    if (code.empty() || (code.front() != 'v' && code.front() != 'V')) return std::nullopt;
    std::string_view digits = code.substr(1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::string next_code(const std::vector<const production_contract::ProductionVersion*>& versions) {
    std::optional<std::uint64_t> largest;
    for (const auto* version : versions) {
        if (auto number = code_number(version->code); number && (!largest || *number > *largest)) largest = number;
    }
    if (!largest) return "v1";
    const std::uint64_t next = *largest == std::numeric_limits<std::uint64_t>::max() ? *largest : *largest + 1;
    return "v" + std::to_string(next);
}

namespace {

constexpr std::string_view kOutsideProject = "Result files must come from this Project";

// The path with every link resolved, or none when it cannot be resolved.
std::optional<std::filesystem::path> resolved(const std::filesystem::path& path) {
    std::error_code error;
    auto real = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return real;
}

// Whether `path` is `folder` or lies under it, compared by components.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the trailing separator of "/a/b/"
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

bool names_same_file(const std::filesystem::path& real, const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        const std::filesystem::path named(candidate);
        if (!named.is_absolute()) continue;
        auto other = resolved(named);
        if (other && *other == real) return true;
    }
    return false;
}

}  // namespace

std::expected<std::filesystem::path, std::string> confine_result_file(std::string_view file_path,
                                                                      const ResultFileScope& scope) {
    const std::filesystem::path given{std::string(file_path)};
    if (!given.is_absolute()) return std::unexpected(std::string("Published File source path must be absolute"));
    auto real = resolved(given);
    if (!real) return std::unexpected(std::string(kOutsideProject));
    if (scope.project_folder) {
        if (auto folder = resolved(*scope.project_folder); folder && lies_under(*real, *folder)) return *real;
    }
    if (names_same_file(*real, scope.media_files) || names_same_file(*real, scope.render_outputs)) return *real;
    return std::unexpected(std::string(kOutsideProject));
}

namespace {

using nlohmann::json;
using Fail = std::unexpected<std::string>;

// The project's folder, its media items and the finished renders queued
// from it, as the window holds them now.
runtime::Task<ResultFileScope> result_file_scope(const board::BoardEnv& env, std::string project_id) {
    ResultFileScope scope;
    auto rooting = collab_media::workspace_root(*env.session);
    scope.project_folder = co_await std::move(rooting);
    state::app::AppState& window = env.session->state();
    {
        auto reading = window.project.project.read();
        auto project = co_await std::move(reading);
        for (const auto& item : project->media_items) scope.media_files.push_back(item.file_path);
    }
    if (window.render.render_queue) {
        auto locking = window.render.render_queue->lock();
        auto queue = co_await std::move(locking);
        for (const auto& item : queue->items) {
            if (!std::holds_alternative<commands::export_types::render_status::Completed>(item.status)) continue;
            auto source = queue->item_projects.find(item.id);
            if (source == queue->item_projects.end() || source->second.to_string() != project_id) continue;
            scope.render_outputs.push_back(item.output_path);
        }
    }
    co_return scope;
}

std::vector<const production_contract::ProductionVersion*> card_versions(const board::ProductionState& state,
                                                                         std::string_view card_id) {
    std::vector<const production_contract::ProductionVersion*> versions;
    for (const auto& version : state.versions) {
        if (version.shot_id == card_id) versions.push_back(&version);
    }
    return versions;
}

}  // namespace

runtime::Task<board::Checked<std::string>> execute(board::BoardEnv env, std::string arguments,
                                                   std::optional<std::string> tool_call_id) {
    auto args = board::parse_args<AddResultArgs>("add_board_result", arguments);
    if (!args) co_return Fail(std::move(args.error()));
    auto resolving = board::active_project(env, args->project_id);
    auto project = co_await std::move(resolving);
    if (!project) co_return Fail(std::move(project.error()));
    auto loading = board::load(env, *project);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return Fail(std::move(loaded.error()));
    if (auto active = board_trash::ensure_card_active(*loaded, args->card_id); !active) co_return Fail(active.error());
    if (!loaded->is_team()) co_return Fail("Result versions require a Team Project task card");

    const std::string version_id = board::operation_id(tool_call_id, "result");
    for (const auto& version : loaded->team().state.versions) {
        if (version.version_id != version_id) continue;
        if (version.shot_id != args->card_id) co_return Fail("Result retry belongs to a different task card");
        auto status = tavik::json::to_value(version.review_status);
        json reply{{"cardId", version.shot_id},
                   {"versionId", version.version_id},
                   {"publishedFileId", version.published_file_id},
                   {"reviewStatus", status ? *status : json(nullptr)}};
        co_return board::serialize(reply);
    }

    auto scoping = result_file_scope(env, project->id);
    ResultFileScope scope = co_await std::move(scoping);
    auto source = confine_result_file(args->file_path, scope);
    if (!source) co_return Fail(std::move(source.error()));

    project_published_files::PublishLocalFileRequest request;
    request.expected_project_id = project->id;
    request.transfer_id = board::operation_id(tool_call_id, "result-file");
    request.file_path = source->string();
    auto publishing = project_published_files::publish_local_file_for(*env.app, env.session, env.client,
                                                                      std::move(request));
    auto published = co_await std::move(publishing);
    if (!published) co_return Fail(std::move(published.error()));
    const std::string file_id = published->published_file_id;

    auto reloading = board::load(env, *project);
    auto reloaded = co_await std::move(reloading);
    if (!reloaded) co_return Fail(std::move(reloaded.error()));
    if (auto active = board_trash::ensure_card_active(*reloaded, args->card_id); !active) {
        co_return Fail(active.error());
    }
    if (!reloaded->is_team()) co_return Fail("Task card authority changed during upload");

    production_tracking::VersionInput input;
    input.version_id = version_id;
    input.shot_id = args->card_id;
    input.published_file_id = file_id;
    input.code = next_code(card_versions(reloaded->team().state, args->card_id));
    auto built = production_tracking::version_value(std::move(input));
    if (!built) co_return Fail(std::move(built.error()));
    json body{{"commit_id", board::operation_id(tool_call_id, "result-commit")},
              {"expected_revision", reloaded->team().revision},
              {"operations", json::array({json{{"kind", "version.create"},
                                               {"operation_id", board::operation_id(tool_call_id, "result-create")},
                                               {"version", *built}}})}};
    auto committing = project_production::commit_project_production_for(*env.app, env.session, *env.client,
                                                                         project->id, std::move(body), {});
    auto committed = co_await std::move(committing);
    if (!committed) co_return Fail(std::move(committed.error()));
    json expected = *built;
    expected["review_status"] = "pending";
    if (auto stored = project_production_effect::require_entity_fields(*committed, "versions", "version_id",
                                                                       version_id, expected);
        !stored) {
        co_return Fail(std::move(stored.error()));
    }
    board::emit_changed(env, project->id);
    json reply{{"cardId", args->card_id},
               {"versionId", version_id},
               {"publishedFileId", file_id},
               {"reviewStatus", "pending"},
               {"revision", committed->snapshot.revision}};
    co_return board::serialize(reply);
}

}  // namespace tavik::commands::agent_tools::board_result

namespace tavik::commands::agent_tools::board_result_manage {

using nlohmann::json;

std::expected<std::uint64_t, std::string> positive(const std::optional<std::uint64_t>& value, std::string_view name) {
    if (!value || *value == 0) {
        return std::unexpected(std::string(name) + " must be a positive revision from read_board_card");
    }
    return *value;
}

std::expected<json, std::string> operation(const Args& args, const std::string& operation_id) {
    switch (args.action) {
        case Action::rename: {
            std::string_view title = args.title ? std::string_view(*args.title) : std::string_view();
            const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
            while (!title.empty() && space(title.front())) title.remove_prefix(1);
            while (!title.empty() && space(title.back())) title.remove_suffix(1);
            if (title.empty() || utils::utf8_length(title) > 256) {
                return std::unexpected(std::string("Result title must contain 1\u2013256 characters"));
            }
            auto revision = positive(args.expected_metadata_revision, "expectedMetadataRevision");
            if (!revision) return std::unexpected(revision.error());
            return json{{"kind", "version.update"},
                        {"operation_id", operation_id},
                        {"version_id", args.version_id},
                        {"title", std::string(title)},
                        {"expected_metadata_revision", *revision}};
        }
        case Action::approve:
        case Action::request_changes: {
            auto revision = positive(args.expected_review_status_revision, "expectedReviewStatusRevision");
            if (!revision) return std::unexpected(revision.error());
            return json{{"kind", "version.review"},
                        {"operation_id", operation_id},
                        {"version_id", args.version_id},
                        {"review_status", args.action == Action::approve ? "approved" : "changes_requested"},
                        {"expected_review_status_revision", *revision}};
        }
        case Action::remove:
            return json{{"kind", "version.delete"},
                        {"operation_id", operation_id},
                        {"version_id", args.version_id},
                        {"expected_document_revision", args.expected_revision}};
        case Action::pin:
        case Action::unpin: {
            auto revision = positive(args.expected_representative_revision, "expectedRepresentativeRevision");
            if (!revision) return std::unexpected(revision.error());
            return json{{"kind", "shot.update"},
                        {"operation_id", operation_id},
                        {"shot_id", args.card_id},
                        {"patch", {{"representative_version_id",
                                    args.action == Action::pin ? json(args.version_id) : json(nullptr)}}},
                        {"expected_field_revisions", {{"representative_version_id", *revision}}}};
        }
    }
    return std::unexpected(std::string("unknown result action"));
}

runtime::Task<board::Checked<std::string>> execute(board::BoardEnv env, std::string arguments,
                                                   std::optional<std::string> tool_call_id) {
    namespace effect = project_production_effect;
    using Fail = std::unexpected<std::string>;
    auto args = board::parse_args<Args>("manage_board_result", arguments);
    if (!args) co_return Fail(std::move(args.error()));
    auto built = operation(*args, board::operation_id(tool_call_id, "manage-result"));
    if (!built) co_return Fail(std::move(built.error()));
    auto resolving = board::active_project(env, args->project_id);
    auto project = co_await std::move(resolving);
    if (!project) co_return Fail(std::move(project.error()));
    auto loading = board::load(env, *project);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return Fail(std::move(loaded.error()));
    if (auto active = board_trash::ensure_card_active(*loaded, args->card_id); !active) co_return Fail(active.error());
    if (!loaded->is_team()) co_return Fail("Result versions require a Team Project task card");
    bool on_card = false;
    for (const auto& version : loaded->team().state.versions) {
        on_card = on_card || (version.version_id == args->version_id && version.shot_id == args->card_id);
    }
    if (!on_card) co_return Fail("Result does not belong to this task card");
    const bool review = args->action == Action::approve || args->action == Action::request_changes;
    json body{{"commit_id", board::operation_id(tool_call_id, "manage-result-commit")},
              {"expected_revision", args->expected_revision}};
    if (review) {
        body["operation"] = *built;
    } else {
        body["operations"] = json::array({*built});
    }
    auto committing = project_production::commit_production(*env.app, env.session, *env.client, project->id,
                                                             std::move(body), review);
    auto result = co_await std::move(committing);
    if (!result) co_return Fail(std::move(result.error()));
    board::Checked<> persisted;
    switch (args->action) {
        case Action::remove:
            if (!result->pending_on_device) {
                for (const auto& version : result->snapshot.state.versions) {
                    if (version.version_id == args->version_id) persisted = Fail("Result deletion was not persisted");
                }
            }
            break;
        case Action::pin:
        case Action::unpin:
            persisted = effect::require_entity_fields(*result, "shots", "shot_id", args->card_id, built->at("patch"));
            break;
        case Action::rename:
            persisted = effect::require_entity_fields(*result, "versions", "version_id", args->version_id,
                                                      json{{"title", built->at("title")}});
            break;
        case Action::approve:
        case Action::request_changes:
            persisted = effect::require_advanced_status(*result, "versions", "version_id", args->version_id,
                                                        "review_status", built->at("review_status").get<std::string>(),
                                                        "review_status_revision",
                                                        *args->expected_review_status_revision);
            break;
    }
    if (!persisted) co_return Fail(std::move(persisted.error()));
    board::emit_changed(env, project->id);
    json reply{{"cardId", args->card_id},
               {"versionId", args->version_id},
               {"revision", result->snapshot.revision},
               {"applied", true},
               {"note", "Read the card for current result and card statuses; review does not change the card status."}};
    co_return board::serialize(reply);
}

}  // namespace tavik::commands::agent_tools::board_result_manage

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::board_result_manage::Args);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::board_result::AddResultArgs);
