#include "commands/agent_checkpoint.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/recent_projects.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_checkpoint::CheckpointEnvelope);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_checkpoint::AgentCheckpointCreated);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_checkpoint::AgentCheckpointRestored);

namespace tavik::commands::agent_checkpoint {

namespace {

namespace fs = std::filesystem;
using types::project_model::ProjectId;

TavikError checkpoint_refusal(std::string message) { return TavikError::edit_rejected(std::move(message)); }

bool all_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return utils::hex_digit_value(c) >= 0; });
}

TavikError io_failure(const std::error_code& ec, const fs::path& path) {
    return TavikError::from_io(ec, path.string() + ": " + ec.message());
}

struct PruneCandidate {
    fs::path path;
    std::optional<fs::file_time_type> modified;
};

// The current file first, then files with a time before those without,
// newest first, then by path.
bool prune_order(const PruneCandidate& a, const PruneCandidate& b, const fs::path& current) {
    const bool a_current = a.path == current;
    const bool b_current = b.path == current;
    if (a_current != b_current) return a_current;
    if (a.modified.has_value() != b.modified.has_value()) return a.modified.has_value();
    if (a.modified && *a.modified != *b.modified) return *a.modified > *b.modified;
    return a.path < b.path;
}

// The stored file of one item: written once (its name is its content's
// digest), then the folder pruned.
runtime::Task<Result<AgentCheckpointCreated>> keep_stored(fs::path path, std::string indented, std::string prefix,
                                                         std::string digest) {
    auto check = [path] {
        std::error_code ec;
        const bool there = fs::exists(path, ec);
        return std::pair<bool, std::error_code>(there, ec);
    };
    auto checking = runtime::spawn_blocking(std::move(check));
    const std::pair<bool, std::error_code> exists = co_await std::move(checking);
    if (exists.second) co_return std::unexpected(io_failure(exists.second, path));
    if (!exists.first) {
        auto writing = utils::write_bytes_atomic(path, std::move(indented));
        utils::AtomicWriteResult written = co_await std::move(writing);
        if (!written) co_return std::unexpected(written.error().to_tavik_error());
    }
    auto prune = [folder = path.parent_path(), path, prefix] {
        return prune_checkpoint_files(folder, path, prefix, CHECKPOINT_FILES_KEPT);
    };
    auto pruning = runtime::spawn_blocking(std::move(prune));
    Result<std::vector<std::string>> pruned = co_await std::move(pruning);
    if (!pruned) co_return std::unexpected(std::move(pruned.error()));
    co_return AgentCheckpointCreated{prefix + digest, std::move(*pruned)};
}

Result<ProjectId> expected_id(std::string_view text) {
    auto parsed = ProjectId::parse(text);
    if (!parsed) return std::unexpected(checkpoint_refusal("invalid expected project id"));
    return *parsed;
}

Result<fs::path> data_dir_of(platform::AppHandle* app) {
    auto dir = state::recent_projects::instance_data_dir(app);
    if (!dir) return std::unexpected(TavikError::internal(dir.error()));
    return *dir;
}

}  // namespace

runtime::AsyncMutex& checkpoint_transaction() {
    static runtime::AsyncMutex transaction;
    return transaction;
}

runtime::Task<Result<void>> require_active_project(state::app::AppState& state, const ProjectId& expected) {
    bool open = false;
    {
        auto flag = co_await state.project.project_open.read();
        open = *flag;
    }
    if (!open) co_return std::unexpected(checkpoint_refusal("no project is open"));
    std::optional<ProjectId> active;
    {
        auto id = co_await state.project.project_id.read();
        active = *id;
    }
    if (!active || *active != expected) {
        co_return std::unexpected(checkpoint_refusal("project changed during agent checkpoint operation"));
    }
    co_return Result<void>{};
}

Result<void> validate_canvas(const std::optional<std::string>& canvas) {
    if (!canvas) return {};
    if (canvas->size() > CANVAS_SIZE_LIMIT) {
        return std::unexpected(checkpoint_refusal("agent checkpoint Canvas exceeds the size limit"));
    }
    auto read = json::from_text<nlohmann::json>(*canvas);
    if (!read) return std::unexpected(TavikError::serialization(read.error().to_string()));
    if (!read->is_object()) return std::unexpected(checkpoint_refusal("agent checkpoint Canvas must be a JSON object"));
    return {};
}

Result<std::string> digest_from_reference(std::string_view reference) {
    if (reference.size() != CHECKPOINT_REFERENCE_PREFIX.size() + 64 ||
        !reference.starts_with(CHECKPOINT_REFERENCE_PREFIX) ||
        !all_hex(reference.substr(CHECKPOINT_REFERENCE_PREFIX.size()))) {
        return std::unexpected(checkpoint_refusal("invalid agent checkpoint reference"));
    }
    return std::string(reference.substr(CHECKPOINT_REFERENCE_PREFIX.size()));
}

fs::path checkpoint_path(const fs::path& root, const ProjectId& project_id, std::string_view digest) {
    return root / project_id.to_string() / (std::string(digest) + ".json");
}

Result<std::vector<std::string>> prune_checkpoint_files(const fs::path& folder, const fs::path& current,
                                                        std::string_view prefix, std::size_t keep) {
    std::vector<PruneCandidate> candidates;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(io_failure(ec, folder));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec) return std::unexpected(io_failure(ec, path));
        if (!fs::is_regular_file(status)) continue;
        const std::string name = path.filename().string();
        if (name.size() != 64 + 5 || !name.ends_with(".json") || !all_hex(std::string_view(name).substr(0, 64))) {
            continue;
        }
        std::error_code time_error;
        const fs::file_time_type modified = fs::last_write_time(path, time_error);
        PruneCandidate candidate{path, std::nullopt};
        if (!time_error) candidate.modified = modified;
        candidates.push_back(std::move(candidate));
    }
    if (ec) return std::unexpected(io_failure(ec, folder));
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&current](const PruneCandidate& a, const PruneCandidate& b) {
                         return prune_order(a, b, current);
                     });
    std::vector<std::string> pruned;
    for (std::size_t i = keep; i < candidates.size(); ++i) {
        const fs::path& path = candidates[i].path;
        if (!fs::remove(path, ec) && ec) return std::unexpected(io_failure(ec, path));
        pruned.push_back(std::string(prefix) + path.stem().string());
    }
    return pruned;
}

runtime::Task<Result<AgentCheckpointCreated>> create_checkpoint_at(std::shared_ptr<state::app::AppState> state,
                                                                   fs::path data_dir, std::string expected_project_id,
                                                                   std::optional<std::string> canvas_content) {
    auto expected = expected_id(expected_project_id);
    if (!expected) co_return std::unexpected(std::move(expected.error()));
    const fs::path root = data_dir / CHECKPOINTS_FOLDER;

    auto lifecycle = co_await state->project.lifecycle->lock();
    runtime::AsyncMutex::Guard transaction = co_await checkpoint_transaction().lock();
    auto active = co_await require_active_project(*state, *expected);
    if (!active) co_return std::unexpected(std::move(active.error()));
    if (auto canvas = validate_canvas(canvas_content); !canvas) co_return std::unexpected(std::move(canvas.error()));

    CheckpointEnvelope envelope;
    envelope.project_id = *expected;
    {
        auto project = co_await state->project.project.read();
        envelope.project = *project;
    }
    envelope.canvas_content = std::move(canvas_content);
    auto compact = json::to_text(envelope);
    if (!compact) co_return std::unexpected(TavikError::serialization(compact.error().to_string()));
    if (compact->size() > CHECKPOINT_SIZE_LIMIT) {
        co_return std::unexpected(checkpoint_refusal("agent checkpoint exceeds the size limit"));
    }
    std::string digest = utils::sha256_hex(*compact);
    auto indented = json::to_pretty_text(envelope);
    if (!indented) co_return std::unexpected(TavikError::serialization(indented.error().to_string()));
    // Restore measures the stored, indented file: a checkpoint it would
    // refuse must not be reported as made.
    if (indented->size() > CHECKPOINT_SIZE_LIMIT) {
        co_return std::unexpected(checkpoint_refusal("agent checkpoint exceeds the size limit"));
    }
    fs::path path = checkpoint_path(root, *expected, digest);
    auto keeping = keep_stored(std::move(path), std::move(*indented), std::string(CHECKPOINT_REFERENCE_PREFIX),
                               std::move(digest));
    auto kept = co_await std::move(keeping);
    co_return kept;
}

runtime::Task<Result<AgentCheckpointCreated>> store_context_at(std::shared_ptr<state::app::AppState> state,
                                                               fs::path data_dir, std::string expected_project_id,
                                                               nlohmann::json context) {
    auto expected = expected_id(expected_project_id);
    if (!expected) co_return std::unexpected(std::move(expected.error()));
    // Objects keep their members in key order, so the compact text lists
    // them sorted whatever order the page sent.
    std::string compact;
    std::string indented;
    try {
        compact = context.dump();
        indented = context.dump(2);
    } catch (const nlohmann::json::exception& e) {
        co_return std::unexpected(TavikError::serialization(e.what()));
    }
    if (compact.size() > CONTEXT_SIZE_LIMIT) {
        co_return std::unexpected(checkpoint_refusal("agent context exceeds the size limit"));
    }

    auto lifecycle = co_await state->project.lifecycle->lock();
    runtime::AsyncMutex::Guard transaction = co_await checkpoint_transaction().lock();
    auto active = co_await require_active_project(*state, *expected);
    if (!active) co_return std::unexpected(std::move(active.error()));
    std::string digest = utils::sha256_hex(compact);
    fs::path path = checkpoint_path(data_dir / CONTEXTS_FOLDER, *expected, digest);
    auto keeping =
        keep_stored(std::move(path), std::move(indented), std::string(CONTEXT_REFERENCE_PREFIX), std::move(digest));
    auto kept = co_await std::move(keeping);
    co_return kept;
}

runtime::Task<Result<AgentCheckpointCreated>> agent_create_checkpoint(platform::AppHandle* app,
                                                                      std::shared_ptr<state::ProjectSession> session,
                                                                      std::string expected_project_id,
                                                                      std::optional<std::string> canvas_content) {
    if (!ProjectId::parse(expected_project_id)) {
        co_return std::unexpected(checkpoint_refusal("invalid expected project id"));
    }
    auto dir = data_dir_of(app);
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    auto creating = create_checkpoint_at(session->shared_state(), std::move(*dir), std::move(expected_project_id),
                                         std::move(canvas_content));
    auto created = co_await std::move(creating);
    co_return created;
}

runtime::Task<Result<AgentCheckpointCreated>> agent_store_context_snapshot(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::string expected_project_id,
    nlohmann::json context) {
    auto dir = data_dir_of(app);
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    auto storing =
        store_context_at(session->shared_state(), std::move(*dir), std::move(expected_project_id), std::move(context));
    auto stored = co_await std::move(storing);
    co_return stored;
}

runtime::Task<Result<AgentCheckpointRestored>> agent_restore_checkpoint(platform::AppHandle* app,
                                                                        std::shared_ptr<state::ProjectSession> session,
                                                                        std::string reference,
                                                                        std::string expected_project_id,
                                                                        bool restore_canvas) {
    if (!ProjectId::parse(expected_project_id)) {
        co_return std::unexpected(checkpoint_refusal("invalid expected project id"));
    }
    auto dir = data_dir_of(app);
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    auto restoring = restore_checkpoint_at(session->shared_state(), std::move(*dir), std::move(reference),
                                           std::move(expected_project_id), restore_canvas);
    auto restored = co_await std::move(restoring);
    co_return restored;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    using ipc::arg::optional;
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "agent_create_checkpoint", &agent_create_checkpoint, ipc::arg::app("app"),
                           ipc::arg::session("state"), json<std::string>("expectedProjectId"),
                           optional<std::string>("canvasContent")));
    each(ipc::bind_command(dispatcher, "agent_store_context_snapshot", &agent_store_context_snapshot,
                           ipc::arg::app("app"), ipc::arg::session("state"), json<std::string>("expectedProjectId"),
                           json<nlohmann::json>("context")));
    each(ipc::bind_command(dispatcher, "agent_restore_checkpoint", &agent_restore_checkpoint, ipc::arg::app("app"),
                           ipc::arg::session("state"), json<std::string>("reference"),
                           json<std::string>("expectedProjectId"), json<bool>("restoreCanvas")));
    return each.result();
}

}  // namespace tavik::commands::agent_checkpoint
