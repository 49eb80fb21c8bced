#include "sequence/undo/apply.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "edit/edit_command.hpp"
#include "commands/media/text_file.hpp"
#include "persistence/active_root.hpp"
#include "persistence/media/asset_loss_guard.hpp"
#include "commands/media/folders.hpp"
#include "persistence/media/media_actions.hpp"
#include "persistence/trash/trash_paths.hpp"
#include "persistence/trash/trash_storage.hpp"
#include "sequence/helpers.hpp"
#include "sequence/undo/undo_support.hpp"
#include "state/editor/dispatch.hpp"
#include "types/clip/text_clip.hpp"
#include "types/project_path.hpp"
#include "utils/log.hpp"

namespace tavik::commands::sequence_undo {

namespace {

namespace ua = state::undo_action;
using edit::EditCommand;
using state::UndoAction;
using types::ProjectState;
using types::Sequence;

constexpr std::string_view kLog = "tavik_app_lib::commands::sequence_undo";

std::mutex nested_mutex;
AddNestedClipStep nested_step;

AddNestedClipStep current_nested_step() {
    std::lock_guard lock(nested_mutex);
    return nested_step;
}

TavikError media_not_found(const utils::Uuid& id) { return error_kind::MediaNotFound{id.to_string(), ""}; }

json::UtcDateTime utc_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Names the disk steps that ran before a failure: they are not taken back
// with the discarded copy of the state.
TavikError name_disk_steps(TavikError error, const std::vector<std::string>& steps) {
    if (steps.empty()) return error;
    std::string note = "; already done on disk before this failure: ";
    for (std::size_t i = 0; i < steps.size(); ++i) note += (i ? ", " : "") + steps[i];
    if (const auto* e = error.as<error_kind::EditRejected>()) return TavikError::edit_rejected(e->reason + note);
    if (const auto* e = error.as<error_kind::Io>()) return TavikError::io(e->text + note);
    if (const auto* e = error.as<error_kind::Internal>()) return TavikError::internal(e->text + note);
    return TavikError::edit_rejected(error.to_string() + note);
}

class Applier {
public:
    explicit Applier(ProjectState& state) : state_(state), root_(project_root(state)) {}

    void note_revisions() {
        for (const Sequence& s : state_.sequences) fold(s);
    }

    Result<void> apply(const UndoAction& action) {
        return std::visit([&](const auto& a) { return apply_one(a); }, static_cast<const state::UndoActionVariant&>(action));
    }

    ApplyOutcome finish() && {
        outcome_.changed_sequences.assign(changed_.begin(), changed_.end());
        return std::move(outcome_);
    }
    const std::vector<std::string>& disk_steps() const { return disk_steps_; }

private:
    // ---- sequence level --------------------------------------------------------

    Result<std::size_t> target_index(const std::optional<utils::Uuid>& id) {
        if (!id) return sequence::active_sequence_index(state_);
        for (std::size_t i = 0; i < state_.sequences.size(); ++i) {
            if (state_.sequences[i].id == *id) return i;
        }
        return rejected("Sequence " + id->to_string() + " not found");
    }

    Result<void> run_command(std::size_t index, const EditCommand& command) {
        std::vector<EditCommand> inverse;
        if (const auto* nested = std::get_if<edit::AddNestedClip>(&command)) {
            AddNestedClipStep step = current_nested_step();
            if (!step) return rejected("AddNestedClip is not available yet");
            auto r = step(state_, index, *nested);
            if (!r) return std::unexpected(std::move(r.error()));
            inverse = std::move(*r);
        } else {
            auto r = state::editor::SequenceEditor::apply(state_.sequences[index], command);
            if (!r) return std::unexpected(std::move(r.error()));
            inverse = std::move(*r);
        }
        changed_.insert(state_.sequences[index].id);
        auto clips = sequence::extract_affected_clips(command, inverse);
        outcome_.affected_clips.insert(outcome_.affected_clips.end(), clips.begin(), clips.end());
        return {};
    }

    Result<void> apply_one(const ua::Command& a) {
        auto index = sequence::active_sequence_index(state_);
        if (!index) return std::unexpected(std::move(index.error()));
        return run_command(*index, *a.command);
    }
    Result<void> apply_one(const ua::SequenceCommand& a) {
        auto index = target_index(a.sequence_id);
        if (!index) return std::unexpected(std::move(index.error()));
        return run_command(*index, *a.command);
    }

    Result<types::clip::TextClip*> text_clip(std::size_t index, const utils::Uuid& clip_id) {
        for (auto& track : state_.sequences[index].tracks) {
            for (auto& item : track.clips) {
                if (item.id() != clip_id) continue;
                auto* text = item.get_if<types::clip::TextClip>();
                if (!text) return rejected("Clip " + clip_id.to_string() + " is not a text clip");
                return text;
            }
        }
        return rejected("Clip " + clip_id.to_string() + " not found");
    }

    template <class F>
    Result<void> on_text_clip(const std::optional<utils::Uuid>& sequence_id, const utils::Uuid& clip_id, F&& change) {
        auto index = target_index(sequence_id);
        if (!index) return std::unexpected(std::move(index.error()));
        auto clip = text_clip(*index, clip_id);
        if (!clip) return std::unexpected(std::move(clip.error()));
        if (auto done = change(**clip); !done) return done;
        changed_.insert(state_.sequences[*index].id);
        outcome_.affected_clips.push_back(clip_id);
        return {};
    }

    Result<void> apply_one(const ua::RestoreTextPosition& a) {
        return on_text_clip(a.sequence_id, a.clip_id, [&](types::clip::TextClip& clip) -> Result<void> {
            clip.position = *a.position;
            return {};
        });
    }
    Result<void> apply_one(const ua::RestoreLayerPosition& a) {
        return on_text_clip(a.sequence_id, a.clip_id, [&](types::clip::TextClip& clip) -> Result<void> {
            for (auto& layer : clip.layers) {
                bool found = false;
                std::visit(
                    [&](auto& l) {
                        if (l.id == a.layer_id) {
                            l.position = *a.position;
                            found = true;
                        }
                    },
                    layer);
                if (found) return {};
            }
            return rejected("SetLayerPosition: layer not found: " + a.layer_id.to_string());
        });
    }
    Result<void> apply_one(const ua::ClearTextWeight& a) {
        return on_text_clip(a.sequence_id, a.clip_id, [&](types::clip::TextClip& clip) -> Result<void> {
            clip.font_weight.reset();
            return {};
        });
    }
    Result<void> apply_one(const ua::RestoreCaptionDocument& a) {
        auto index = target_index(a.sequence_id);
        if (!index) return std::unexpected(std::move(index.error()));
        Sequence& sequence = state_.sequences[*index];
        auto& documents = sequence.caption_documents;
        const auto& document = *a.document;
        if (std::any_of(documents.begin(), documents.end(), [&](const auto& d) { return d.id == document.id; })) {
            return rejected("Caption document " + document.id.to_string() + " already exists");
        }
        const std::size_t at = std::min<std::uint64_t>(a.index, documents.size());
        documents.insert(documents.begin() + static_cast<std::ptrdiff_t>(at), document);
        if (a.was_active) sequence.active_caption_document_id = document.id;
        changed_.insert(sequence.id);
        return {};
    }

    // ---- project level ------------------------------------------------------------

    Result<void> apply_one(const ua::Project& a) {
        return std::visit([&](const auto& p) { return apply_project(p); }, a.action);
    }

    types::MediaItem* media(const utils::Uuid& id) {
        for (auto& m : state_.media_items) {
            if (m.id == id) return &m;
        }
        return nullptr;
    }

    Result<void> apply_project(const ua::ReplaceTextFile& a) {
        outcome_.text_files.push_back(a.path);
        static const std::string empty;
        const auto digest =
            a.expected_sha256.empty() ? std::nullopt : std::optional<std::string_view>(a.expected_sha256);
        auto r = media::replace_text_file(std::filesystem::path(a.path), a.contents ? *a.contents : empty, digest);
        if (!r) return r;
        disk_steps_.push_back("rewrote text file " + a.path);
        return {};
    }
    Result<void> apply_project(const ua::RenameMedia& a) {
        auto* m = media(a.media_id);
        if (!m) return std::unexpected(media_not_found(a.media_id));
        m->clip_name = a.clip_name;
        outcome_.media_changed = true;
        return {};
    }
    Result<void> apply_project(const ua::InsertMediaItem& a) {
        const std::size_t at = std::min<std::uint64_t>(a.index, state_.media_items.size());
        state_.media_items.insert(state_.media_items.begin() + static_cast<std::ptrdiff_t>(at), *a.item);
        outcome_.media_changed = true;
        return {};
    }
    Result<void> apply_project(const ua::RemoveMediaItem& a) {
        auto& items = state_.media_items;
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& m) { return m.id == a.media_id; });
        if (it == items.end()) return std::unexpected(media_not_found(a.media_id));
        items.erase(it);
        authorized_.push_back(a.media_id);
        outcome_.media_changed = true;
        return {};
    }
    Result<void> apply_project(const ua::RestoreMediaBins& a) {
        const std::vector<types::MediaFolder> old_bins = std::move(state_.media_folders);
        state_.media_folders = a.folders;
        auto moves = media::folders::mirror_folder_tree(state_, old_bins);
        if (!moves) return std::unexpected(std::move(moves.error()));
        for (const auto& [from, to] : *moves) {
            disk_steps_.push_back("moved bin folder " + from.string() + " to " + to.string());
        }
        for (const auto& placement : a.placements) {
            if (auto* m = media(placement.media_id)) m->folder_id = placement.folder_id;
        }
        std::set<utils::Uuid> bins;
        for (const auto& f : state_.media_folders) bins.insert(f.id);
        // An item whose bin went is put at the top level; the nil id marks an
        // item removed from the Media Bin and is no bin, so it stays.
        for (auto& m : state_.media_items) {
            if (m.folder_id && !m.folder_id->is_nil() && !bins.contains(*m.folder_id)) m.folder_id.reset();
        }
        outcome_.media_changed = true;
        outcome_.bins_changed = true;
        return {};
    }
    Result<void> apply_project(const ua::InsertSequence& a) {
        const std::size_t at = std::min<std::uint64_t>(a.index, state_.sequences.size());
        state_.sequences.insert(state_.sequences.begin() + static_cast<std::ptrdiff_t>(at), *a.sequence);
        state_.active_sequence_id = a.active_sequence_id;
        changed_.insert(a.sequence->id);
        outcome_.sequences_changed = true;
        return {};
    }
    Result<void> apply_project(const ua::RemoveSequence& a) {
        remove_sequence(state_, a.sequence_id);
        changed_.erase(a.sequence_id);
        outcome_.sequences_changed = true;
        return {};
    }
    Result<void> apply_project(const ua::SetMediaPlacement& a) {
        auto* m = media(a.media_id);
        if (!m) return std::unexpected(media_not_found(a.media_id));
        m->folder_id = a.folder_id;
        m->is_offline = a.is_offline;
        outcome_.media_changed = true;
        return {};
    }
    void mark_offline(const project::trash_storage::ProjectFileTrashBatch& batch, bool offline) {
        for (auto& m : state_.media_items) {
            for (const auto& e : batch.entries) {
                if (project::trash_paths::same_logical_path(m.file_path, e.original_path)) m.is_offline = offline;
            }
        }
    }
    Result<void> apply_project(const ua::RequarantineTrash& a) {
        auto r = project::trash_storage::requarantine_batch(a.batch, utc_now());
        if (!r) return std::unexpected(std::move(r.error()));
        disk_steps_.push_back("moved trash batch " + a.batch.operation_id.to_string() + " back into the trash");
        mark_offline(a.batch, true);
        outcome_.media_changed = true;
        return {};
    }
    Result<void> apply_project(const ua::RestoreTrash& a) {
        auto r = project::trash_storage::restore_batch(a.batch, utc_now());
        if (!r) return std::unexpected(std::move(r.error()));
        disk_steps_.push_back("restored trash batch " + a.batch.operation_id.to_string());
        mark_offline(a.batch, false);
        outcome_.media_changed = true;
        return {};
    }
    Result<void> apply_project(const ua::MoveProjectEntry& a) {
        namespace ma = project::media_actions;
        if (auto r = ma::move_project_entry_for_history(a.from, a.to); !r) return r;
        outcome_.media_changed = true;
        outcome_.files_moved = true;
        ma::update_project_media_paths(state_, a.from, a.to);
        if (!root_) {
            disk_steps_.push_back("moved " + a.from + " to " + a.to);
            return {};
        }
        auto rebound = project::media_bin_index::rebind(*root_, a.from, a.to);
        if (rebound) {
            disk_steps_.push_back("moved " + a.from + " to " + a.to);
            return {};
        }
        if (ma::move_project_entry_for_history(a.to, a.from)) {
            ma::update_project_media_paths(state_, a.to, a.from);
            return std::unexpected(std::move(rebound.error()));
        }
        log::error(kLog, "MediaBin index rebind and move rollback failed", {{"error", rebound.error().to_string()}});
        disk_steps_.push_back("moved " + a.from + " to " + a.to);
        return {};
    }

    // ---- whole state -----------------------------------------------------------------

    void fold(const Sequence& s) {
        auto& r = revisions_[s.id];
        r = std::max(r, s.version);
        for (const auto& d : s.caption_documents) {
            auto& v = documents_[{s.id, d.id}];
            v = std::max(v, d.document_version);
        }
    }

    Result<void> apply_one(const ua::ReplaceProjectState& a) {
        std::set<utils::Uuid> kept;
        if (a.state.media_items) {
            for (const auto& m : *a.state.media_items) kept.insert(m.id);
        }
        for (const auto& m : state_.media_items) {
            if (!kept.contains(m.id)) authorized_.push_back(m.id);
        }
        for (const Sequence& s : state_.sequences) fold(s);
        ProjectState copy = a.state.to_state();
        for (Sequence& s : copy.sequences) {
            if (auto it = revisions_.find(s.id); it != revisions_.end()) s.version = std::max(s.version, it->second);
            for (auto& d : s.caption_documents) {
                auto& v = documents_[{s.id, d.id}];
                d.document_version = std::max(d.document_version, v) + 1;
                v = d.document_version;
            }
            revisions_[s.id] = s.version;
            changed_.insert(s.id);
        }
        copy.is_dirty = state_.is_dirty;
        state_ = std::move(copy);
        outcome_.media_changed = true;
        outcome_.bins_changed = true;
        outcome_.sequences_changed = true;
        return {};
    }

public:
    static void remove_sequence(ProjectState& state, const utils::Uuid& id) {
        auto& list = state.sequences;
        auto it = std::find_if(list.begin(), list.end(), [&](const Sequence& s) { return s.id == id; });
        if (it == list.end()) return;
        const std::size_t at = static_cast<std::size_t>(it - list.begin());
        const bool was_active = state.active_sequence_id == id;
        list.erase(it);
        if (!was_active) return;
        if (list.empty()) {
            state.active_sequence_id.reset();
        } else {
            state.active_sequence_id = list[std::min(at, list.size() - 1)].id;
        }
    }

    // Removals are authorised only once the whole replay succeeded.
    const std::vector<utils::Uuid>& authorized() const { return authorized_; }

private:
    ProjectState& state_;
    std::optional<std::filesystem::path> root_;
    ApplyOutcome outcome_;
    std::set<utils::Uuid> changed_;
    std::map<utils::Uuid, std::uint64_t> revisions_;
    std::map<std::pair<utils::Uuid, utils::Uuid>, std::uint64_t> documents_;
    std::vector<std::string> disk_steps_;
    std::vector<utils::Uuid> authorized_;
};

}  // namespace

void remove_sequence_for_history(ProjectState& state, const utils::Uuid& id) { Applier::remove_sequence(state, id); }

Result<ApplyOutcome> apply_actions(ProjectState& project, const state::UndoActions& actions) {
    ProjectState work = project;
    auto outcome = apply_actions_in_place(work, actions);
    if (outcome) project = std::move(work);
    return outcome;
}

Result<ApplyOutcome> apply_actions_in_place(ProjectState& work, const state::UndoActions& actions) {
    Applier applier(work);
    const bool snapshots = std::any_of(actions.begin(), actions.end(), [](const UndoAction& a) {
        return std::holds_alternative<ua::ReplaceProjectState>(a);
    });
    if (snapshots) applier.note_revisions();
    for (const UndoAction& action : actions) {
        if (auto r = applier.apply(action); !r) return std::unexpected(name_disk_steps(std::move(r.error()), applier.disk_steps()));
    }
    for (const utils::Uuid& id : applier.authorized()) project::asset_loss_guard::authorize_asset_removal(id);
    return std::move(applier).finish();
}

Result<std::vector<StepActions>> collect_undo_redo_actions(state::UndoStack& stack, std::size_t target,
                                                           std::size_t current) {
    std::vector<StepActions> steps;
    if (target < current) {
        for (std::size_t i = 0; i < current - target; ++i) {
            if (stack.current() == 0) return rejected("Nothing to undo");
            stack.set_current(stack.current() - 1);
            const auto& entry = stack.entries()[stack.current()];
            steps.emplace_back(entry.undo, entry.redo);
        }
    } else if (target > current) {
        for (std::size_t i = 0; i < target - current; ++i) {
            if (stack.current() >= stack.size()) return rejected("Nothing to redo");
            const auto& entry = stack.entries()[stack.current()];
            steps.emplace_back(entry.redo, entry.undo);
            stack.set_current(stack.current() + 1);
        }
    }
    return steps;
}

Result<commands::sequence::EditResult> make_result(const ProjectState& project, std::vector<utils::Uuid> affected_clips,
                                                   bool include_media) {
    auto index = sequence::active_sequence_index(project);
    if (!index && !include_media && !project.sequences.empty()) return std::unexpected(std::move(index.error()));
    commands::sequence::EditResult out;
    out.success = true;
    if (index) {
        out.sequence = project.sequences[*index];
        out.sequence_revision = project.sequences[*index].version;
    }
    out.affected_clips = std::move(affected_clips);
    if (include_media) out.media_items = project.media_items;
    return out;
}

Result<void> reverse_batch_actions(ProjectState& project, const state::UndoActions& actions) {
    auto r = apply_actions(project, actions);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

std::optional<std::filesystem::path> project_root(const ProjectState& project) {
    auto root = project::media_actions::project_root_of(project);
    if (!root) return std::nullopt;
    return std::filesystem::path(std::move(*root));
}

void set_add_nested_clip_step(AddNestedClipStep step) {
    std::lock_guard lock(nested_mutex);
    nested_step = std::move(step);
}

}  // namespace tavik::commands::sequence_undo
