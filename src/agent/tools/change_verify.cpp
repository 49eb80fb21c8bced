#include "agent/tools/change_verify.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "agent/tools/focus.hpp"
#include "agent/tools/tools.hpp"
#include "media/bin_state.hpp"
#include "persistence/sync/project_sync_timeline_operations.hpp"
#include "sequence/sequence_edit.hpp"
#include "sequence/undo/apply.hpp"
#include "state/app/app_state.hpp"
#include "state/undo_action.hpp"
#include "utils/siphash.hpp"

namespace tavik::commands::agent_tools::change_verify {

namespace {

using state::UndoActions;
using state::UndoMark;

std::optional<double> verify_number_member(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object()) return std::nullopt;
    const auto found = args.find(name);
    if (found == args.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

std::string verify_id_text(const utils::Uuid& id) { return id.to_string(); }

double verify_tolerance(const types::ProjectState& state) {
    double fps = 30;
    if (auto active = focus::active_sequence(state); active) fps = (*active)->fps;
    return fps > 0 ? 1.0 / fps + 0.001 : 0.002;
}

const ClipSpan* verify_span_of(const ClipSpans& spans, const std::optional<utils::Uuid>& id) {
    if (!id) return nullptr;
    const auto found = spans.find(*id);
    return found == spans.end() ? nullptr : &found->second;
}

std::optional<Check> verify_vfx(std::string_view op, const nlohmann::json& args, const ClipSpans& after,
                                const types::ProjectState& state) {
    const auto preview_id = arg_uuid(args, "preview_id");
    if (!preview_id) return std::nullopt;
    const auto& previews = state.project_settings.vfx_previews;
    const auto found = std::find_if(previews.begin(), previews.end(),
                                    [&](const types::VfxPreview& p) { return p.id == *preview_id; });
    if (found == previews.end()) return std::nullopt;
    const ClipSpan* span = verify_span_of(after, found->clip_id);
    if (op == "approve_vfx_preview") {
        const bool ok = span && span->track_id == found->source_track_id &&
                        found->status == types::VfxPreviewStatus::Approved;
        return Check{ok, fmt::format("result on source track {}", verify_id_text(found->source_track_id))};
    }
    const bool ok = !span && found->status == types::VfxPreviewStatus::Rejected;
    return Check{ok, "preview removed, history kept"};
}

// --- rollback ---------------------------------------------------------------

// The caller's steps line up with the mark, with each other and with the
// present: nothing else was recorded in the group or changed the project.
bool rollback_only_own_steps(const RollbackMark& mark, std::uint64_t snapshot_writes, const StepBoundary& now) {
    const std::vector<OwnStep>& steps = *mark.steps;
    StepBoundary expected{mark.at, snapshot_writes};
    for (const OwnStep& step : steps) {
        if (step.before.mark != expected.mark || step.before.writes != expected.writes) return false;
        expected = step.after;
    }
    return now.mark == expected.mark && now.writes == expected.writes;
}

struct RollbackSlices {
    UndoActions redo;
    UndoActions undo;
};

// The redo actions recorded between two places of the group, oldest first,
// and their undo actions, newest first. The undo list grows at its front.
RollbackSlices rollback_slice_between(const state::PendingGroup& group, const UndoMark& from, const UndoMark& to) {
    RollbackSlices out;
    const std::size_t redo_end = std::min(to.redo, group.redo.size());
    if (from.redo < redo_end) {
        out.redo.assign(group.redo.begin() + static_cast<std::ptrdiff_t>(from.redo),
                        group.redo.begin() + static_cast<std::ptrdiff_t>(redo_end));
    }
    const std::size_t size = group.undo.size();
    const std::size_t lo = size > to.undo ? size - to.undo : 0;
    const std::size_t hi = size > from.undo ? size - from.undo : 0;
    if (lo < hi) {
        out.undo.assign(group.undo.begin() + static_cast<std::ptrdiff_t>(lo),
                        group.undo.begin() + static_cast<std::ptrdiff_t>(hi));
    }
    return out;
}

bool rollback_marks_known(const RollbackMark& mark, const std::optional<UndoMark>& now) {
    if (!now) return false;
    for (const OwnStep& step : *mark.steps) {
        if (!step.before.mark || !step.after.mark) return false;
    }
    return true;
}

struct RollbackRestored {
    std::optional<types::Sequence> active;
    std::vector<utils::Uuid> sequence_ids;
};

// The restored sequences carry versions from before the list, which the page
// has already seen go by: each moves past both the restored and the current
// version, or the page would take the rollback for a stale echo and keep
// showing the list's edits. Caption documents the list edited move the
// same way.
void rollback_advance_versions(const types::ProjectState& before, types::ProjectState& project) {
    project.is_dirty = true;
    for (types::Sequence& sequence : project.sequences) {
        const auto was = std::find_if(before.sequences.begin(), before.sequences.end(),
                                      [&](const types::Sequence& s) { return s.id == sequence.id; });
        const bool known = was != before.sequences.end();
        sequence.version = (known ? std::max(sequence.version, was->version) : sequence.version) + 1;
        if (!known) continue;
        // Only a document the list edited moves: the others keep their
        // version, so a list that changed no caption restores the revision.
        for (auto& document : sequence.caption_documents) {
            for (const auto& old : was->caption_documents) {
                if (old.id == document.id && old.document_version != document.document_version) {
                    document.document_version = std::max(old.document_version, document.document_version) + 1;
                }
            }
        }
    }
}

// Journal, change flag, sequence revisions and the media bin after the
// state was replaced under the locks. The in-memory marks are set even when
// the journal fails, since the state stays restored either way.
runtime::Task<Result<void>> rollback_record_restore(state::app::AppState& app, const types::ProjectState& before,
                                                    types::ProjectState& project) {
    namespace timeline_ops = project::project_sync_timeline_operations;
    auto recorded = timeline_ops::record_import(app, before, project, false);
    rollback_advance_versions(before, project);
    if (!recorded) co_return std::unexpected(std::move(recorded.error()));
    auto persisting = media::bin_state::persist(app, project, "media-bin-batch-rollback");
    auto persisted = co_await std::move(persisting);
    if (!persisted) co_return std::unexpected(std::move(persisted.error()));
    co_return Result<void>{};
}

RollbackRestored rollback_restored_view(const types::ProjectState& project) {
    RollbackRestored out;
    if (auto active = focus::active_sequence(project); active) out.active = **active;
    for (const types::Sequence& sequence : project.sequences) out.sequence_ids.push_back(sequence.id);
    return out;
}

runtime::Task<void> rollback_announce(platform::AppHandle* handle, state::app::AppState& app,
                                      RollbackRestored restored) {
    app.bump_sequence_version();
    const std::shared_ptr<state::DirtyFiles> dirty = app.project.dirty;
    for (const utils::Uuid& id : restored.sequence_ids) co_await dirty->mark_sequence(id);
    co_await dirty->mark_media_index();
    co_await dirty->mark_project_header();
    co_await dirty->mark_meta();
    if (handle && restored.active) tools::emit_sequence_updated(*handle, *restored.active);
}

TavikError rollback_kept_others_error(std::size_t others) {
    const std::string which = others == 0 ? std::string("a change outside the undo history")
                              : others == 1 ? std::string("1 other undo step")
                                            : fmt::format("{} other undo steps", others);
    return TavikError::edit_rejected(fmt::format(
        "rolled back only this change list's own steps: the project was also edited while the list ran "
        "({}), and those edits were kept",
        which));
}

}  // namespace

namespace {

// The compact text of a revision, gathered in fixed blocks as it is
// written. The hash starts with the text's length, so nothing can be hashed
// before the text is complete, but it never has to be one string: that
// would cost a copy of the whole text into freshly mapped pages on every
// revision. Blocks stay below the size at which the allocator maps pages
// for each, so the next revision gets the same heap memory back.
class RevisionTextBlocks final : public json::ByteSink {
public:
    void write(std::string_view bytes) override {
        total_ += bytes.size();
        while (!bytes.empty()) {
            if (used_ == kBlock) {
                blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
                used_ = 0;
            }
            const std::size_t take = std::min(bytes.size(), kBlock - used_);
            std::memcpy(blocks_.back().get() + used_, bytes.data(), take);
            used_ += take;
            bytes.remove_prefix(take);
        }
    }
    std::uint64_t size() const { return total_; }
    void hash_into(utils::SipHash13& hasher) const {
        for (std::size_t i = 0; i < blocks_.size(); ++i)
            hasher.write(blocks_[i].get(), i + 1 < blocks_.size() ? kBlock : used_);
    }

private:
    static constexpr std::size_t kBlock = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = kBlock;
    std::uint64_t total_ = 0;
};

}  // namespace

std::string project_revision(const types::ProjectState& state) {
    RevisionTextBlocks text;
    const bool written = json::write_text(text, state).has_value();
    const std::uint64_t size = written ? text.size() : 0;
    utils::SipHash13 hasher;
    hasher.write_le<std::uint64_t>(size);
    if (written) text.hash_into(hasher);
    return fmt::format("{}:{:016x}", size, hasher.finish());
}

runtime::Task<std::string> current_revision(state::app::AppState& app) {
    auto held = co_await app.project.project.read();
    co_return project_revision(*held);
}

runtime::Task<Snapshot> snapshot(state::app::AppState& app) {
    auto held = co_await app.project.project.read();
    Snapshot out{project_revision(*held), project_writes(app), *held};
    co_return out;
}

ClipSpans clip_spans(const types::ProjectState& state) {
    ClipSpans spans;
    for (const types::Sequence& sequence : state.sequences) {
        for (const types::Track& track : sequence.tracks) {
            for (const types::clip::ClipItem& item : track.clips) {
                if (item.kind() != types::clip::ClipKind::Media) continue;
                spans.insert_or_assign(item.id(), ClipSpan{track.id, item.timeline_in().to_seconds(),
                                                           item.timeline_out().to_seconds()});
            }
        }
    }
    return spans;
}

std::optional<double> arg_f64(const nlohmann::json& args) { return verify_number_member(args, "start_sec"); }

std::optional<utils::Uuid> arg_uuid(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object()) return std::nullopt;
    const auto found = args.find(name);
    if (found == args.end() || !found->is_string()) return std::nullopt;
    return utils::Uuid::parse(found->get_ref<const std::string&>());
}

std::vector<utils::Uuid> arg_uuid_list(const nlohmann::json& array) {
    std::vector<utils::Uuid> out;
    if (!array.is_array()) return out;
    for (const nlohmann::json& entry : array) {
        if (!entry.is_string()) continue;
        if (auto id = utils::Uuid::parse(entry.get_ref<const std::string&>())) out.push_back(*id);
    }
    return out;
}

std::optional<Check> verify_op(std::string_view op, const nlohmann::json& args, const ClipSpans& before,
                               const types::ProjectState& after_state) {
    const ClipSpans after = clip_spans(after_state);
    const double tolerance = verify_tolerance(after_state);
    const auto clip_id = arg_uuid(args, "clip_id");

    if (op == "trim_clip") {
        const auto duration = verify_number_member(args, "duration_sec");
        const ClipSpan* span = verify_span_of(after, clip_id);
        if (!duration || !span) return std::nullopt;
        const double length = span->end - span->start;
        return Check{std::abs(length - *duration) <= tolerance,
                     fmt::format("duration {:.3f}s (wanted {:.3f}s)", length, *duration)};
    }
    if (op == "move_clip") {
        const auto start = arg_f64(args);
        const auto track = arg_uuid(args, "track_id");
        const ClipSpan* span = verify_span_of(after, clip_id);
        if (!start || !track || !span) return std::nullopt;
        return Check{std::abs(span->start - *start) <= tolerance && span->track_id == *track,
                     fmt::format("start {:.3f}s on track {}", span->start, verify_id_text(span->track_id))};
    }
    if (op == "delete_clip") {
        if (!clip_id) return std::nullopt;
        return Check{!after.contains(*clip_id), "clip removed"};
    }
    if (op == "remove_clips") {
        if (!args.is_object() || !args.contains("clip_ids") || !args["clip_ids"].is_array()) return std::nullopt;
        const std::vector<utils::Uuid> ids = arg_uuid_list(args["clip_ids"]);
        const auto absent = static_cast<std::size_t>(
            std::count_if(ids.begin(), ids.end(), [&](const utils::Uuid& id) { return !after.contains(id); }));
        return Check{absent == ids.size(), fmt::format("{}/{} clips removed", absent, ids.size())};
    }
    if (op == "trim_clip_range") {
        const ClipSpan* was = verify_span_of(before, clip_id);
        const ClipSpan* now = verify_span_of(after, clip_id);
        if (!was || !now) return std::nullopt;
        const double head = verify_number_member(args, "head_delta_sec").value_or(0);
        const double tail = verify_number_member(args, "tail_delta_sec").value_or(0);
        const double length = now->end - now->start;
        const double wanted = (was->end - was->start) - head - tail;
        return Check{std::abs(length - wanted) <= tolerance,
                     fmt::format("duration {:.3f}s (wanted {:.3f}s)", length, wanted)};
    }
    if (op == "add_clip_from_media" || op == "insert_clip_from_media") {
        const auto track = arg_uuid(args, "track_id");
        const auto start = arg_f64(args);
        if (!track || !start) return std::nullopt;
        const bool found = std::any_of(after.begin(), after.end(), [&](const auto& entry) {
            return entry.second.track_id == *track && std::abs(entry.second.start - *start) <= tolerance;
        });
        return Check{found, fmt::format("clip at {:.3f}s on track {}", *start, verify_id_text(*track))};
    }
    if (op == "create_media_folder") {
        if (!args.is_object() || !args.contains("name") || !args["name"].is_string()) return std::nullopt;
        const std::string& name = args["name"].get_ref<const std::string&>();
        const std::optional<utils::Uuid> parent = arg_uuid(args, "parent_id");
        const bool found = std::any_of(after_state.media_folders.begin(), after_state.media_folders.end(),
                                       [&](const types::MediaFolder& f) {
                                           return f.name == name && f.parent_id == parent;
                                       });
        return Check{found, fmt::format("folder '{}' exists", name)};
    }
    if (op == "move_media_to_folder") {
        if (!args.is_object() || !args.contains("media_ids") || !args["media_ids"].is_array()) return std::nullopt;
        const std::vector<utils::Uuid> ids = arg_uuid_list(args["media_ids"]);
        const std::optional<utils::Uuid> target = arg_uuid(args, "target_folder_id");
        const auto count = static_cast<std::size_t>(std::count_if(
            after_state.media_items.begin(), after_state.media_items.end(), [&](const types::MediaItem& item) {
                return std::find(ids.begin(), ids.end(), item.id) != ids.end() && item.folder_id == target;
            }));
        return Check{count == ids.size(), fmt::format("{}/{} items in target folder", count, ids.size())};
    }
    if (op == "approve_vfx_preview" || op == "reject_vfx_preview") return verify_vfx(op, args, after, after_state);
    return std::nullopt;
}

std::uint64_t project_writes(const state::app::AppState& app) { return app.project.project.writes_begun(); }

void OwnStep::open(const state::UndoStack& history, const state::app::AppState& app) {
    // Under the write lock the count includes this transaction's own hold.
    const std::uint64_t writes = project_writes(app);
    before = StepBoundary{history.mark(), writes - 1};
    after = StepBoundary{before.mark, writes};
    read = true;
}

void OwnStep::close(const state::UndoStack& history) { after.mark = history.mark(); }

namespace {
struct OpenStepLogs {
    std::mutex lock;
    std::vector<std::pair<const state::app::AppState*, StepLog*>> logs;
};
OpenStepLogs& open_step_logs() {
    static OpenStepLogs open;
    return open;
}
}  // namespace

StepLogScope::StepLogScope(const state::app::AppState& app, StepLog& log) : app_(&app), log_(&log) {
    OpenStepLogs& open = open_step_logs();
    const std::lock_guard guard(open.lock);
    open.logs.emplace_back(app_, log_);
}

StepLogScope::~StepLogScope() {
    OpenStepLogs& open = open_step_logs();
    const std::lock_guard guard(open.lock);
    std::erase(open.logs, std::pair<const state::app::AppState*, StepLog*>{app_, log_});
}

bool logs_steps(const state::app::AppState& app) {
    OpenStepLogs& open = open_step_logs();
    const std::lock_guard guard(open.lock);
    return std::any_of(open.logs.begin(), open.logs.end(), [&](const auto& entry) { return entry.first == &app; });
}

void note_own_step(const state::app::AppState& app, const OwnStep& step) {
    OpenStepLogs& open = open_step_logs();
    const std::lock_guard guard(open.lock);
    for (const auto& [owner, log] : open.logs) {
        if (owner != &app) continue;
        log->steps.push_back(step);
        if (log->noted) log->noted();
    }
}

runtime::Task<StepBoundary> step_boundary(state::app::AppState& app) {
    sequence::HistoryLock locks = co_await sequence::HistoryLock::with_project_read(app);
    StepBoundary out{locks.history().mark(), project_writes(app)};
    co_return out;
}

runtime::Task<Result<void>> rollback(platform::AppHandle* handle, std::shared_ptr<state::app::AppState> app,
                                     std::optional<RollbackMark> mark, std::uint64_t snapshot_writes,
                                     types::ProjectState snapshot_state) {
    state::LifecycleGuard lifecycle = co_await app->project.lifecycle->lock();
    Result<void> outcome;
    std::optional<RollbackRestored> restored;
    {
        sequence::HistoryLock locks = co_await sequence::HistoryLock::with_project(*app);
        state::UndoStack& history = locks.history();
        types::ProjectState& project = locks.project();
        // This hold of the write lock is already counted: the writers
        // before it are the ones the steps must account for.
        const StepBoundary now{history.mark(), project_writes(*app) - 1};
        const bool tracked = mark && mark->steps;
        if (!tracked || rollback_only_own_steps(*mark, snapshot_writes, now)) {
            const types::ProjectState before = project;
            if (mark) {
                const UndoActions reverse = history.reverse_since_mark(mark->at.undo);
                if (auto reversed = sequence_undo::reverse_batch_actions(project, reverse); !reversed) {
                    co_return std::unexpected(std::move(reversed.error()));
                }
            }
            project = std::move(snapshot_state);
            auto recording = rollback_record_restore(*app, before, project);
            outcome = co_await std::move(recording);
            // The state is the snapshot's whatever the journal or the media
            // bin answered: the group must not keep the reversed steps.
            if (mark) history.truncate_group(mark->at.redo, mark->at.undo);
            restored = rollback_restored_view(project);
        } else {
            // Someone else's edit landed between the list's operations:
            // putting the snapshot back would drop it. Reverse the list's own
            // steps alone and keep the others' steps in the group.
            if (!rollback_marks_known(*mark, now.mark) || !history.pending_group()) {
                co_return std::unexpected(TavikError::edit_rejected(
                    "the change list could not be rolled back: the project was edited while it ran and its "
                    "undo group is gone; nothing was undone"));
            }
            const state::PendingGroup& group = *history.pending_group();
            UndoActions own;
            std::vector<RollbackSlices> others;
            std::size_t other_steps = 0;
            UndoMark at = mark->at;
            const auto note_other = [&](const UndoMark& from, const UndoMark& to) {
                RollbackSlices slice = rollback_slice_between(group, from, to);
                if (!slice.redo.empty() || !slice.undo.empty()) {
                    ++other_steps;
                    others.push_back(std::move(slice));
                }
            };
            for (const OwnStep& step : *mark->steps) {
                note_other(at, *step.before.mark);
                at = *step.after.mark;
            }
            note_other(at, *now.mark);
            for (auto step = mark->steps->rbegin(); step != mark->steps->rend(); ++step) {
                RollbackSlices slice = rollback_slice_between(group, *step->before.mark, *step->after.mark);
                own.insert(own.end(), std::make_move_iterator(slice.undo.begin()),
                           std::make_move_iterator(slice.undo.end()));
            }
            const bool whole_state = std::any_of(own.begin(), own.end(), [](const state::UndoAction& a) {
                return std::holds_alternative<state::undo_action::ReplaceProjectState>(a);
            });
            if (whole_state) {
                co_return std::unexpected(TavikError::edit_rejected(
                    "the change list could not be rolled back without losing edits made while it ran; "
                    "nothing was undone: undo its steps from the history instead"));
            }
            const types::ProjectState before = project;
            if (auto reversed = sequence_undo::reverse_batch_actions(project, own); !reversed) {
                co_return std::unexpected(std::move(reversed.error()));
            }
            auto recording = rollback_record_restore(*app, before, project);
            outcome = co_await std::move(recording);
            // As above: the own steps are reversed in memory already.
            history.truncate_group(mark->at.redo, mark->at.undo);
            for (RollbackSlices& slice : others) {
                history.push_to_group(std::move(slice.redo), std::move(slice.undo));
            }
            if (outcome) outcome = std::unexpected(rollback_kept_others_error(other_steps));
            restored = rollback_restored_view(project);
        }
    }  // the project lock, then the history lock
    auto announcing = rollback_announce(handle, *app, std::move(*restored));
    co_await std::move(announcing);
    co_return outcome;
}

}  // namespace tavik::commands::agent_tools::change_verify
