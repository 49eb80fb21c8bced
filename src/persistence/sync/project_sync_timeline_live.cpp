#include "persistence/sync/project_sync_timeline_live.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_font_files.hpp"
#include "persistence/sync/project_sync_merge.hpp"
#include "persistence/sync/project_sync_timeline_changes.hpp"
#include "persistence/sync/project_sync_timeline_document.hpp"
#include "persistence/sync/project_sync_timeline_head.hpp"
#include "persistence/sync/project_sync_timeline_merge.hpp"
#include "persistence/sync/project_sync_timeline_pending.hpp"
#include "persistence/sync/project_sync_timeline_replay.hpp"
#include "persistence/sync/project_sync_timeline_wire.hpp"
#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::project_sync_timeline_live {

namespace document = project_sync_timeline_document;
namespace head_file = project_sync_timeline_head;
namespace overlay = project_sync_timeline_overlay;
namespace pending_edits = project_sync_timeline_pending;
namespace replay = project_sync_timeline_replay;
namespace wire = project_sync_timeline_wire;
using overlay::TimelineOutcome;
using types::project_model::ProjectId;

namespace {

constexpr std::string_view kLiveLogTarget = "tavik_app_lib::commands::project::project_sync_timeline_live";

nlohmann::json live_sequences_of(const nlohmann::json& document) {
    if (!document.is_object()) return nullptr;
    const auto timeline = document.find("timeline");
    if (timeline == document.end() || !timeline->is_object()) return nullptr;
    const auto sequences = timeline->find("sequences");
    return sequences == timeline->end() ? nlohmann::json() : *sequences;
}

nlohmann::json live_member(const nlohmann::json& document, std::string_view key) {
    if (!document.is_object()) return nullptr;
    const auto found = document.find(key);
    return found == document.end() ? nlohmann::json() : *found;
}

TimelineOutcome live_failure(std::string text) { return std::unexpected(std::move(text)); }

// What the locked first steps of an attempt read.
struct LocalReads {
    overlay::LocalTimeline local;
    std::shared_ptr<const head_file::StoredHead> stored;
    pending_edits::Saved saved;
    std::shared_ptr<const head_file::StoredHead> in_file;  // the head file as read, before any recovery
};

// Whether a read that left the agreed base in the head record (nothing
// replayed) ends the attempt as the full comparison would: nothing owed,
// the local timeline and the server both at the agreed document, no upgrade
// due, and the head file already holding this very record.
bool settled_in_place(const LocalReads& reads, const wire::Remote& remote, const server::AccountBearer& bearer) {
    const head_file::StoredHead* stored = reads.stored.get();
    if (!remote.document_is_stored_base || !stored || reads.stored != reads.in_file || !stored->base ||
        stored->local_base || !stored->operation_protocol || !reads.saved.edits.empty()) {
        return false;
    }
    if (!remote.from_agreed_base || remote.revision != stored->remote_revision || !remote.content_hash ||
        *remote.content_hash != reads.local.content_hash || *remote.content_hash != stored->content_hash) {
        return false;
    }
    const nlohmann::json& base = *stored->base;
    if (!wire::is_version_two(base)) return false;
    const auto timeline = base.find("timeline");
    if (timeline == base.end() || !timeline->is_object()) return false;
    const auto active = timeline->find("active_sequence_id");
    if (active == timeline->end() || !active->is_null()) return false;
    return stored->server_origin == bearer.base_url && stored->account_id == bearer.user_id &&
           stored->local_revision == reads.saved.revision;
}

}  // namespace

std::string retained_conflict(std::string_view reason) {
    log::warn(kLiveLogTarget, "Timeline conflict; local work retained", {{"reason", std::string(reason)}});
    return "conflict";
}
std::string retained_conflict(const std::string& reason) { return retained_conflict(std::string_view(reason)); }
std::string retained_conflict(const TavikError& reason) { return retained_conflict(reason.to_string()); }

utils::Uuid recovery_edit_id(const ProjectId& project, std::uint64_t revision, std::string_view content_hash,
                             std::size_t position, const utils::Uuid& sequence_id) {
    const std::string name = "timeline-recovery:" + project.to_string() + ":" + std::to_string(revision) + ":" +
                             std::string(content_hash) + ":" + std::to_string(position) + ":" +
                             sequence_id.to_string();
    return utils::Uuid::v5(wire::kUuidNamespaceOid, name);
}

std::expected<nlohmann::json, std::string> rebase(const nlohmann::json& base, const nlohmann::json& local,
                                                  const nlohmann::json& remote,
                                                  std::span<const state::TimelineEdit> edits, bool prefer_remote) {
    auto r1 = replay::replay(base, edits);
    if (!r1) return std::unexpected(r1.error().to_string());
    const std::set<utils::Uuid> none;
    auto r2 = replay::replay_rebased(base, remote, edits, none);
    if (!r2) {
        return std::unexpected("Your edit could not be replayed after a peer's edit: " + r2.error().to_string() +
                               ". Local work was kept");
    }
    if (live_sequences_of(*r1) != live_sequences_of(local)) {
        return std::unexpected(
            std::string("An edit was not recorded in the Timeline operation stream; your local work was kept"));
    }
    return project_sync_timeline_merge::merge_timeline_metadata(base, local, remote, *r2, prefer_remote);
}

namespace {

// How one attempt ended: another attempt is due (a lost revision race), or
// the run's outcome.
struct AttemptEnd {
    bool again = false;
    TimelineOutcome outcome = TimelineOutcome(false);
};
const AttemptEnd kAgain{true, TimelineOutcome(false)};
AttemptEnd live_end(std::string text) { return AttemptEnd{false, std::unexpected(std::move(text))}; }
AttemptEnd live_done(bool deferred) { return AttemptEnd{false, TimelineOutcome(deferred)}; }

// The head file written with named values only (no temporary spans the wait).
runtime::Task<Result<void>> live_record(const std::filesystem::path& path, const server::AccountBearer& bearer,
                                        const head_file::TimelineHead& head, const nlohmann::json& base,
                                        std::uint64_t local_revision, const std::optional<nlohmann::json>& local_base) {
    std::filesystem::path at = path;
    server::AccountBearer owner = bearer;
    head_file::TimelineHead agreed = head;
    nlohmann::json document = base;
    std::optional<nlohmann::json> kept = local_base;
    co_return co_await head_file::store_live_progress_at(std::move(at), std::move(owner), std::move(agreed),
                                                         std::move(document), local_revision, std::move(kept));
}

// One attempt from the start: the locked local reads, the server read, the
// rebase, the commit, the install and the record.
runtime::Task<AttemptEnd> live_attempt(platform::AppHandle& app, state::app::AppState& state,
                                       const server::TavikServerClient& client, const server::AccountBearer& bearer,
                                       ProjectId project, const std::filesystem::path& head_at,
                                       const state::LocalProjectCatalog& catalog) {
    const std::optional<std::filesystem::path> path = head_at;

    // Steps under the lifecycle lock: local reads only.
    std::optional<LocalReads> reads;
    {
        auto lifecycle = co_await state.project.lifecycle->lock();
        const ProjectId reading = project;
        auto local = co_await overlay::read_saved_local(state, reading);
        if (!local) co_return live_end(std::move(local.error()));
        if (!*local) co_return live_done(true);
        std::shared_ptr<const head_file::StoredHead> in_file = head_file::load_stored_shared(*path, bearer);
        auto recovered = head_file::recover_progress(catalog, project, bearer, in_file);
        if (!recovered) co_return live_end(std::move(recovered.error()));
        const std::uint64_t after = *recovered ? (*recovered)->local_revision : 0;
        auto saved = pending_edits::saved_intents(catalog, project, after);
        if (!saved) co_return live_end(std::move(saved.error()));
        reads = LocalReads{std::move(**local), std::move(*recovered), std::move(*saved), std::move(in_file)};
    }
    const overlay::LocalTimeline& local = reads->local;
    const std::shared_ptr<const head_file::StoredHead>& stored = reads->stored;
    const pending_edits::Saved& saved = reads->saved;

    std::shared_ptr<const head_file::StoredHead> stored_copy = stored;
    auto remote_read = co_await wire::read_sharing_base(client, bearer, project, std::move(stored_copy));
    if (!remote_read) {
        if (remote_read.error() == "conflict-retry") co_return kAgain;
        co_return live_end(std::move(remote_read.error()));
    }
    if (*remote_read && (*remote_read)->document_is_stored_base) {
        // The common quiet turn ends here without copying the document;
        // every other one goes on with the base copied, as read would give.
        if (settled_in_place(*reads, **remote_read, bearer)) co_return live_done(false);
        (*remote_read)->document = *stored->base;
        (*remote_read)->document_is_stored_base = false;
    }

    if (!*remote_read) {
        // The server has no timeline yet: this device's becomes it.
        if (local.empty) co_return live_done(false);
        const head_file::TimelineHead first_head{local.content_hash, 0};
        const std::optional<nlohmann::json> first_kept;
        auto first = co_await live_record(*path, bearer, first_head, local.document, saved.revision, first_kept);
        if (!first) co_return live_end(first.error().to_string());
        auto id = overlay::timeline_document_id(catalog, project);
        if (!id) co_return live_end(std::move(id.error()));
        std::string created_project = project.to_string();
        std::string created_kind = "timeline";
        std::optional<std::string> created_key;
        std::string created_id = std::move(*id);
        nlohmann::json created_state = local.document;
        std::string created_hash = local.content_hash;
        auto created = co_await server::project_documents::create_sync_document_with_account(
            client, bearer, std::move(created_project), std::move(created_kind), std::move(created_key),
            std::move(created_id), 1, std::move(created_state), std::move(created_hash));
        if (!created) co_return live_end(overlay::server_message(created.error()));
        const head_file::TimelineHead created_head{local.content_hash, created->revision};
        const std::optional<nlohmann::json> none_kept;
        auto second = co_await live_record(*path, bearer, created_head, local.document, saved.revision, none_kept);
        if (!second) co_return live_end(second.error().to_string());
        co_return live_done(false);
    }
    const wire::Remote& remote = **remote_read;
    const bool prefer_remote =
        project_sync_merge::later_side(local.saved_at, remote.saved_at) == project_sync_merge::MergeSide::Remote;

    const nlohmann::json* base = nullptr;
    if (stored) {
        if (stored->local_base) {
            base = &*stored->local_base;
        } else if (remote.from_agreed_base && remote.revision == stored->remote_revision && stored->base &&
                   remote.content_hash == stored->content_hash) {
            // A read replayed from the agreed base has already checked it
            // against its hash; at the same revision it is the server's.
            base = &*stored->base;
        } else {
            base = head_file::agreed_base_of(*stored);
        }
    }

    std::vector<state::TimelineEdit> edits;
    if (stored && !stored->operation_protocol) {
        if (!base) co_return live_end(retained_conflict(std::string_view("The old Timeline base is missing")));
        auto changes = project_sync_timeline_changes::sequence_changes(live_member(*base, "timeline"),
                                                                       live_member(local.document, "timeline"), false);
        if (!changes) co_return live_end(retained_conflict(changes.error()));
        edits = std::move(*changes);
        for (std::size_t i = 0; i < edits.size(); ++i) {
            edits[i].id = recovery_edit_id(project, saved.revision, local.content_hash, i, edits[i].sequence_id);
        }
    } else {
        edits = saved.edits;
    }
    std::vector<state::TimelineEdit> pending;
    for (const state::TimelineEdit& edit : edits) {
        if (!remote.edit_ids.contains(edit.id)) pending.push_back(edit);
    }

    std::optional<std::string> server_hash_known = remote.content_hash;
    const bool nothing_to_do = base && edits.empty() && server_hash_known && *server_hash_known == local.content_hash &&
                               remote.from_agreed_base && remote.revision == stored->remote_revision;
    std::optional<std::string> candidate_hash_known;
    nlohmann::json candidate;
    // Set while `candidate` is, value for value, a copy of the head file's
    // own agreed base: read from it at its revision with nothing replayed.
    bool candidate_is_file_base = false;
    if (nothing_to_do) {
        // Nothing owed, nothing new on the server and the local timeline is
        // the agreed one: the rebase would give back the server document.
        candidate = std::move((*remote_read)->document);
        candidate_hash_known = server_hash_known;
        candidate_is_file_base = stored && stored == reads->in_file && remote.edit_ids.empty() &&
                                 head_file::agreed_base_of(*stored) != nullptr;
    } else if (base) {
        const nlohmann::json u = wire::upgraded(*base);
        if (pending.size() == edits.size()) {
            auto rebased = rebase(u, local.document, remote.document, edits, prefer_remote);
            if (!rebased) co_return live_end(retained_conflict(rebased.error()));
            candidate = std::move(*rebased);
        } else {
            auto r1 = replay::replay(u, edits);
            if (!r1) co_return live_end(retained_conflict(r1.error()));
            auto r2 = replay::replay_rebased(u, remote.document, edits, remote.edit_ids);
            if (!r2) co_return live_end(retained_conflict(r2.error()));
            if (live_sequences_of(*r1) != live_sequences_of(local.document)) {
                co_return live_end(retained_conflict(
                    std::string_view("An edit was not recorded in the Timeline operation stream")));
            }
            candidate = project_sync_timeline_merge::merge_timeline_metadata(u, local.document, remote.document,
                                                                             *r2, prefer_remote);
        }
    } else if (document::local_adds_to_remote(local.document, remote.document)) {
        auto initial = pending_edits::initial_edits(local.document, remote.document);
        if (!initial) co_return live_end(retained_conflict(initial.error()));
        pending = std::move(*initial);
        auto replayed = replay::replay(remote.document, pending);
        if (!replayed) co_return live_end(retained_conflict(replayed.error()));
        candidate = project_sync_timeline_merge::merge_timeline_metadata(std::nullopt, local.document,
                                                                         remote.document, *replayed, prefer_remote);
    } else {
        candidate = remote.document;
    }

    if (!candidate_hash_known || !wire::is_version_two(candidate) ||
        !candidate["timeline"].is_object() || !candidate["timeline"].contains("active_sequence_id") ||
        !candidate["timeline"]["active_sequence_id"].is_null()) {
        candidate = wire::upgraded(std::move(candidate));
        candidate_hash_known.reset();
        candidate_is_file_base = false;
    }
    auto server_hash = server_hash_known ? Result<std::string>(*server_hash_known) : document::document_hash(remote.document);
    if (!server_hash) co_return live_end(server_hash.error().to_string());
    auto candidate_hash = candidate_hash_known ? Result<std::string>(*candidate_hash_known) : document::document_hash(candidate);
    if (!candidate_hash) co_return live_end(candidate_hash.error().to_string());

    head_file::TimelineHead head{*server_hash, remote.revision};
    if (*server_hash != *candidate_hash || !pending.empty()) {
        // Peers must find the fonts the document names before they
        // receive it; failures are left to the media pass.
        nlohmann::json fonts_of = candidate;
        std::string fonts_project = project.to_string();
        co_await project_sync_font_files::upload_before_timeline(&app, client, std::move(fonts_of),
                                                                 std::move(fonts_project));
        wire::Remote commit_base = remote;
        std::vector<state::TimelineEdit> commit_edits = pending;
        nlohmann::json commit_document = candidate;
        std::string commit_saved_at = project_sync_catalog::saved_at_text(local.saved_at);
        auto committed = co_await wire::commit(client, bearer, project, std::move(commit_base), std::move(commit_edits),
                                               std::move(commit_document), std::move(commit_saved_at));
        if (!committed) {
            if (committed.error() == "conflict-retry") co_return kAgain;
            co_return live_end(std::move(committed.error()));
        }
        head = *committed;
    }

    if (*candidate_hash == local.content_hash) {
        // A head file that already holds this very record is left alone:
        // rewriting it (and syncing a document-sized file) changes nothing.
        const std::shared_ptr<const head_file::StoredHead>& in_file = reads->in_file;
        if (in_file && in_file->server_origin == bearer.base_url && in_file->account_id == bearer.user_id &&
            in_file->remote_revision == head.revision && in_file->content_hash == head.content_hash &&
            in_file->local_revision == saved.revision && !in_file->local_base &&
            in_file->operation_protocol == wire::is_version_two(candidate) && in_file->base &&
            (candidate_is_file_base || *in_file->base == candidate)) {
            co_return live_done(false);
        }
        const std::optional<nlohmann::json> none_kept;
        auto recorded = co_await live_record(*path, bearer, head, candidate, saved.revision, none_kept);
        if (!recorded) co_return live_end(recorded.error().to_string());
        co_return live_done(false);
    }
    head_file::StoredHead progress = head_file::live_progress(bearer, head, candidate, saved.revision, std::nullopt);
    nlohmann::json install_document = candidate;
    std::string install_expected = local.content_hash;
    auto installed = co_await overlay::apply_remote(app, state, project, std::move(install_document),
                                                    std::move(install_expected), std::move(progress));
    if (!installed) co_return live_end(std::move(installed.error()));
    if (!*installed) {
        const std::optional<nlohmann::json> kept_local = local.document;
        auto recorded = co_await live_record(*path, bearer, head, candidate, saved.revision, kept_local);
        if (!recorded) co_return live_end(recorded.error().to_string());
        co_return live_done(true);
    }
    const std::optional<nlohmann::json> none_kept;
    auto recorded = co_await live_record(*path, bearer, head, candidate, saved.revision, none_kept);
    if (!recorded) co_return live_end(recorded.error().to_string());
    co_return live_done(false);
}

}  // namespace

runtime::Task<TimelineOutcome> run(platform::AppHandle& app, state::app::AppState& state,
                                   const server::TavikServerClient& client, server::AccountBearer bearer,
                                   ProjectId project) {
    const std::optional<std::filesystem::path> path = head_file::head_path(project);
    if (!path) co_return live_failure("No place to remember Timeline synchronization");
    const state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(app);
    for (std::uint32_t attempt = 0; attempt < kMaxAttempts; ++attempt) {
        AttemptEnd ended = co_await live_attempt(app, state, client, bearer, project, *path, catalog);
        if (!ended.again) co_return std::move(ended.outcome);
    }
    co_return live_failure("conflict-retry");
}

}  // namespace tavik::commands::project::project_sync_timeline_live
