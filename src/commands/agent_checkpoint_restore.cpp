// Putting a stored checkpoint back: the file found by its reference, proven
// to hold exactly what was digested, checked to be this project's, and the
// window's whole project replaced in one undoable step. The files follow
// through the dirty marks and the save path; the canvas is the page's to
// put back from the answer.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/agent_checkpoint.hpp"
#include "persistence/media/asset_loss_guard.hpp"
#include "persistence/sync/project_sync_timeline_operations.hpp"
#include "sequence/history_actions.hpp"
#include "sequence/sequence_edit.hpp"
#include "state/app/app_state.hpp"
#include "state/undo.hpp"
#include "state/undo_action.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::agent_checkpoint {

namespace {

namespace fs = std::filesystem;
using types::project_model::ProjectId;

TavikError restore_refusal(std::string message) { return TavikError::edit_rejected(std::move(message)); }

// The file's bytes within the size limit, or the refusal to answer.
struct StoredRead {
    std::optional<std::string> bytes;
    std::string refusal;
};

StoredRead read_stored_checkpoint(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return {std::nullopt, "agent checkpoint unavailable"};
    if (size > CHECKPOINT_SIZE_LIMIT) return {std::nullopt, "agent checkpoint exceeds the size limit"};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {std::nullopt, "agent checkpoint unavailable"};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || bytes.size() > CHECKPOINT_SIZE_LIMIT) return {std::nullopt, "agent checkpoint unavailable"};
    return {std::move(bytes), {}};
}

// The in-memory sequence revisions move on past the ones the page knows,
// so it takes the restored sequences as news rather than stale echoes.
// Past both the version the page holds now and the stored one: a sequence
// deleted since the checkpoint comes back above what the page last saw of
// it, and restored caption documents are not taken for stale echoes.
void advance_sequence_revisions(const types::ProjectState& before, types::ProjectState& after) {
    for (types::Sequence& sequence : after.sequences) {
        std::uint64_t known = sequence.version;
        const types::Sequence* old = nullptr;
        for (const types::Sequence& candidate : before.sequences) {
            if (candidate.id == sequence.id) old = &candidate;
        }
        if (old) known = std::max(known, old->version);
        sequence.version = known + 1;
        for (auto& document : sequence.caption_documents) {
            std::uint64_t seen = document.document_version;
            if (old) {
                for (const auto& was : old->caption_documents) {
                    if (was.id == document.id) seen = std::max(seen, was.document_version);
                }
            }
            document.document_version = seen + 1;
        }
    }
}

}  // namespace

runtime::Task<Result<AgentCheckpointRestored>> restore_checkpoint_at(std::shared_ptr<state::app::AppState> state,
                                                                     fs::path data_dir, std::string reference,
                                                                     std::string expected_project_id,
                                                                     bool restore_canvas) {
    auto parsed = ProjectId::parse(expected_project_id);
    if (!parsed) co_return std::unexpected(restore_refusal("invalid expected project id"));
    const ProjectId expected = *parsed;
    const fs::path root = data_dir / CHECKPOINTS_FOLDER;

    auto lifecycle = co_await state->project.lifecycle->lock();
    runtime::AsyncMutex::Guard transaction = co_await checkpoint_transaction().lock();
    auto active = co_await require_active_project(*state, expected);
    if (!active) co_return std::unexpected(std::move(active.error()));
    auto digest = digest_from_reference(reference);
    if (!digest) co_return std::unexpected(std::move(digest.error()));
    const fs::path path = checkpoint_path(root, expected, *digest);

    auto read = [path] { return read_stored_checkpoint(path); };
    auto reading = runtime::spawn_blocking(std::move(read));
    StoredRead stored = co_await std::move(reading);
    if (!stored.bytes) co_return std::unexpected(restore_refusal(std::move(stored.refusal)));
    auto envelope = json::from_text<CheckpointEnvelope>(*stored.bytes);
    if (!envelope) co_return std::unexpected(TavikError::serialization(envelope.error().to_string()));
    auto compact = json::to_text(*envelope);
    if (!compact) co_return std::unexpected(TavikError::serialization(compact.error().to_string()));
    if (utils::sha256_hex(*compact) != *digest) {
        co_return std::unexpected(restore_refusal("agent checkpoint integrity check failed"));
    }
    if (envelope->schema_version != 1 || envelope->project_id != expected) {
        co_return std::unexpected(restore_refusal("agent checkpoint project or version changed"));
    }
    if (envelope->canvas_content && !restore_canvas) {
        co_return std::unexpected(restore_refusal("agent checkpoint needs the Project Canvas to restore"));
    }
    auto still_active = co_await require_active_project(*state, expected);
    if (!still_active) co_return std::unexpected(std::move(still_active.error()));

    types::ProjectState after = std::move(envelope->project);
    {
        sequence::HistoryLock locks = co_await sequence::HistoryLock::with_project(*state);
        types::ProjectState& current = locks.project();
        const types::ProjectState before = current;
        std::set<utils::Uuid> kept;
        for (const types::MediaItem& item : after.media_items) kept.insert(item.id);
        std::vector<utils::Uuid> authorized;
        for (const types::MediaItem& item : before.media_items) {
            if (kept.contains(item.id) || project::asset_loss_guard::is_removal_authorized(item.id)) continue;
            project::asset_loss_guard::authorize_asset_removal(item.id);
            authorized.push_back(item.id);
        }
        if (auto recorded =
                project::project_sync_timeline_operations::record_import(*state, before, after, false);
            !recorded) {
            // Nothing was restored, so nothing may go: a kept authorisation
            // would let a later, unintended removal of the media pass.
            project::asset_loss_guard::consume_asset_removals(authorized);
            co_return std::unexpected(std::move(recorded.error()));
        }
        advance_sequence_revisions(before, after);
        after.is_dirty = true;
        current = after;
        state::UndoStack& history = locks.history();
        state::UndoActions redo;
        redo.push_back(sequence::history_actions::replace_project_state(history, after));
        state::UndoActions undo;
        undo.push_back(sequence::history_actions::replace_project_state(history, before));
        locks.record_undo(std::string(RESTORE_UNDO_LABEL), std::move(redo), std::move(undo));
        locks.release();
    }
    state->bump_sequence_version();
    auto& dirty = *state->project.dirty;
    for (const types::Sequence& sequence : after.sequences) co_await dirty.mark_sequence(sequence.id);
    co_await dirty.mark_media_index();
    co_await dirty.mark_project_header();
    co_await dirty.mark_meta();
    co_return AgentCheckpointRestored{std::move(after), std::move(envelope->canvas_content)};
}

}  // namespace tavik::commands::agent_checkpoint
