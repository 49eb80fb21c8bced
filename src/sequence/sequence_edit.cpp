#include "sequence/sequence_edit.hpp"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "sequence/nest/add_nested.hpp"
#include "sequence/helpers.hpp"
#include "sequence/history_actions.hpp"
#include "sequence/journal_records.hpp"
#include "sequence/undo/apply.hpp"
#include "state/app/app_state.hpp"
#include "state/editor/dispatch.hpp"
#include "graphics/graphic_edit_written_hook.hpp"
#include "previz_scene/scene_write_hook.hpp"

namespace tavik::commands::sequence {

namespace {

namespace ce = edit;
using types::clip::TextClip;

struct LabelOverride {
    std::string_view kind;
    std::string_view label;
};

constexpr LabelOverride kLabels[] = {
    {"ReplaceClipMedia", "Replace Clip"},
    {"MoveClipWithMode", "Move Clip"},
    {"RippleShift", "Ripple"},
    {"LinkedRipple", "Ripple"},
    {"RippleTrimClipStart", "Ripple Trim Start"},
    {"RippleTrimClipEnd", "Ripple Trim End"},
    {"SetClipSpeedRamp", "Set Speed Ramp"},
    {"SetClipColorOps", "Set Color Correction"},
    {"SetTrackName", "Rename Track"},
    {"SetCaptionCuePosition", "Move Caption"},
    {"SetCaptionCueBox", "Resize Caption"},
    {"LinkCueToClip", "Link Cue to Clip"},
    {"SetCaptionStyleId", "Set Caption Style ID"},
    {"SetShapeProps", "Set Shape Properties"},
    {"SetVideoEffectParamAnimation", "Set Effect Param Animation"},
    {"SetAudioGain", "Audio Gain"},
    {"SetAudioRemix", "Audio Remix"},
    {"SetTrackVolumeAnimated", "Set Track Volume"},
    {"SetTrackPanAnimated", "Set Track Pan"},
    {"UpdateMarkerColor", "Change Marker Color"},
    {"UpdateMarkerComment", "Edit Marker Comment"},
};

// A text clip of the sequence by id; clips of other kinds do not count.
const TextClip* find_text_clip(const types::Sequence& sequence, const utils::Uuid& id) {
    for (const types::Track& track : sequence.tracks) {
        for (const auto& item : track.clips) {
            if (item.id() == id) return item.get_if<TextClip>();
        }
    }
    return nullptr;
}

template <class T>
const types::Animated<T>* keyframed(const types::AnimatableValue<T>& value) {
    return std::get_if<types::Animated<T>>(&value);
}

const types::AnimatableValue<types::Position>* layer_position(const TextClip& clip, const utils::Uuid& layer_id) {
    for (const auto& layer : clip.layers) {
        const auto* position = std::visit(
            [&](const auto& l) -> const types::AnimatableValue<types::Position>* {
                return l.id == layer_id ? &l.position : nullptr;
            },
            layer);
        if (position) return position;
    }
    return nullptr;
}

}  // namespace

state::UndoAction EditTarget::history_action(ce::EditCommand command) const {
    return history_actions::command(id_, std::move(command));
}

std::optional<state::UndoAction> EditTarget::history_restore(const types::Sequence& sequence,
                                                             const ce::EditCommand& command) const {
    if (const auto* c = std::get_if<ce::SetTextPosition>(&command)) {
        const TextClip* clip = find_text_clip(sequence, c->clip_id);
        if (!clip || !keyframed(clip->position)) return std::nullopt;
        return history_actions::restore_text_position(id_, c->clip_id, clip->position);
    }
    if (const auto* c = std::get_if<ce::SetLayerPosition>(&command)) {
        const TextClip* clip = find_text_clip(sequence, c->clip_id);
        if (!clip) return std::nullopt;
        const auto* position = layer_position(*clip, c->layer_id);
        if (!position || !keyframed(*position)) return std::nullopt;
        return history_actions::restore_layer_position(id_, c->clip_id, c->layer_id, *position);
    }
    if (const auto* c = std::get_if<ce::SetTextStyle>(&command)) {
        if (!c->font_weight) return std::nullopt;
        const TextClip* clip = find_text_clip(sequence, c->clip_id);
        if (!clip || clip->font_weight) return std::nullopt;
        return history_actions::clear_text_weight(id_, c->clip_id);
    }
    if (const auto* c = std::get_if<ce::RemoveCaptionDocument>(&command)) {
        // The inverse commands make a fresh document under a new id, with one
        // file and a default style; undo must bring back this one, whole, at
        // its place and active again if it was.
        const auto& documents = sequence.caption_documents;
        for (std::size_t i = 0; i < documents.size(); ++i) {
            if (documents[i].id != c->document_id) continue;
            const bool active = sequence.active_caption_document_id == documents[i].id;
            return history_actions::restore_caption_document(id_, documents[i], i, active);
        }
    }
    return std::nullopt;
}

std::string undo_label(const ce::EditCommand& command) {
    if (const auto* group = std::get_if<ce::BeginGroup>(&command)) return group->label;
    const std::string_view kind = ce::kind_name(command);
    for (const LabelOverride& o : kLabels) {
        if (o.kind == kind) return std::string(o.label);
    }
    std::string label;
    label.reserve(kind.size() + 4);
    for (std::size_t i = 0; i < kind.size(); ++i) {
        if (i > 0 && std::isupper(static_cast<unsigned char>(kind[i]))) label.push_back(' ');
        label.push_back(kind[i]);
    }
    return label;
}

Result<std::vector<ce::EditCommand>> apply_editor_command(types::ProjectState& project, std::size_t index,
                                                          const ce::EditCommand& command) {
    if (const auto* nested = std::get_if<ce::AddNestedClip>(&command)) {
        return nest_clips::apply_add_nested_clip(project, index, *nested);
    }
    return state::editor::SequenceEditor::apply(project.sequences[index], command);
}

Result<std::vector<ce::EditCommand>> apply_agent_command(types::ProjectState& project, std::size_t index,
                                                         const ce::EditCommand& command) {
    return state::editor::SequenceEditor::apply(project.sequences[index], command);
}

runtime::Task<HistoryLock> HistoryLock::take(state::app::AppState& app) {
    HistoryHeld history = co_await app.project.undo.lock();
    co_return HistoryLock(app, std::move(history));
}

runtime::Task<HistoryLock> HistoryLock::with_project(state::app::AppState& app) {
    HistoryLock locks = co_await take(app);
    co_await locks.write_project();
    co_return locks;
}

runtime::Task<HistoryLock> HistoryLock::with_project_read(state::app::AppState& app) {
    HistoryLock locks = co_await take(app);
    co_await locks.read_project();
    co_return locks;
}

HistoryLock& HistoryLock::operator=(HistoryLock&& other) noexcept {
    if (this != &other) {
        release();
        app_ = other.app_;
        history_ = std::move(other.history_);
        read_ = std::move(other.read_);
        write_ = std::move(other.write_);
    }
    return *this;
}

runtime::Task<types::ProjectState*> HistoryLock::write_project() {
    // Never the project lock without the history lock before it, nor twice.
    assert(history_ && !holds_project());
    write_ = co_await app_->project.project.write();
    co_return &*write_;
}

runtime::Task<const types::ProjectState*> HistoryLock::read_project() {
    assert(history_ && !holds_project());
    read_ = co_await app_->project.project.read();
    co_return &*read_;
}

void HistoryLock::record_undo(std::string label, state::UndoActions redo, state::UndoActions undo) {
    history_->record(std::move(label), std::move(redo), std::move(undo));
}

void HistoryLock::release_project() {
    write_ = {};
    read_ = {};
}

void HistoryLock::release() {
    release_project();
    history_ = {};
}

SequenceEdit::SequenceEdit(state::app::AppState& app, std::shared_ptr<state::app::AppState> keep, HistoryLock locks,
                           std::optional<std::size_t> index)
    : app_(&app), keep_(std::move(keep)), locks_(std::move(locks)), sequence_index_(index) {}

SequenceEdit& SequenceEdit::operator=(SequenceEdit&& other) noexcept {
    if (this != &other) {
        // The locks go before the window they belong to can.
        locks_ = std::move(other.locks_);
        app_ = other.app_;
        keep_ = std::move(other.keep_);
        sequence_index_ = other.sequence_index_;
        header_changed_ = other.header_changed_;
        marks_ = std::move(other.marks_);
    }
    return *this;
}

runtime::Task<Result<SequenceEdit>> SequenceEdit::begin(std::shared_ptr<state::app::AppState> app,
                                                        std::optional<utils::Uuid> sequence_id) {
    HistoryLock locks = co_await HistoryLock::with_project(*app);
    const types::ProjectState& project = locks.view();
    std::size_t index = 0;
    if (sequence_id) {
        const auto& sequences = project.sequences;
        const auto it = std::find_if(sequences.begin(), sequences.end(),
                                     [&](const types::Sequence& s) { return s.id == *sequence_id; });
        if (it == sequences.end()) {
            locks.release();
            co_return std::unexpected(
                TavikError::edit_rejected(fmt::format("Sequence {} not found", sequence_id->to_string())));
        }
        index = static_cast<std::size_t>(it - sequences.begin());
    } else {
        auto active = active_sequence_index(project);
        if (!active) {
            locks.release();
            co_return std::unexpected(std::move(active.error()));
        }
        index = *active;
    }
    state::app::AppState& state = *app;
    co_return SequenceEdit(state, std::move(app), std::move(locks), index);
}

runtime::Task<SequenceEdit> SequenceEdit::begin_project(state::app::AppState& app) {
    HistoryLock locks = co_await HistoryLock::with_project(app);
    co_return SequenceEdit(app, nullptr, std::move(locks), std::nullopt);
}

SequenceEdit SequenceEdit::begin_project(HistoryLock locks) {
    assert(locks.holds_project());
    state::app::AppState& app = locks.app();
    return SequenceEdit(app, nullptr, std::move(locks), std::nullopt);
}

void SequenceEdit::replace_project(types::ProjectState next) {
    project() = std::move(next);
    project().is_dirty = true;
}

void SequenceEdit::record_undo(std::string label, state::UndoActions redo, state::UndoActions undo,
                               Grouping grouping) {
    if (grouping == Grouping::own_entry) {
        history_actions::push(history(), std::move(label), std::move(redo), std::move(undo));
        return;
    }
    locks_.record_undo(std::move(label), std::move(redo), std::move(undo));
}

void SequenceEdit::clear_history() { history().clear(); }

runtime::Task<void> SequenceEdit::set_marks(state::app::AppState& app) {
    for (const auto& mark : marks_) {
        if (const auto* id = std::get_if<utils::Uuid>(&mark)) {
            co_await app.project.dirty->mark_sequence(*id);
            continue;
        }
        switch (std::get<DirtyMark>(mark)) {
            case DirtyMark::project_header: co_await app.project.dirty->mark_project_header(); break;
            case DirtyMark::media_index: co_await app.project.dirty->mark_media_index(); break;
            case DirtyMark::meta: co_await app.project.dirty->mark_meta(); break;
        }
    }
}

Result<AppliedEdit> SequenceEdit::apply(const ce::EditCommand& command, EditorStep step) {
    DeltaTracker tracker = DeltaTracker::begin(sequence(), command);
    std::optional<state::UndoAction> restore =
        EditTarget::sequence(sequence().id).history_restore(sequence(), command);
    auto inverse = step(project(), *sequence_index_, command);
    if (!inverse) return std::unexpected(std::move(inverse.error()));
    project().is_dirty = true;
    if (std::holds_alternative<ce::SetSequenceSettings>(command)) header_changed_ = true;
    types::Sequence& edited = sequence();
    ++edited.version;
    std::optional<SequenceTracksDelta> delta = std::move(tracker).finish(edited, *inverse);
    return AppliedEdit{std::move(*inverse), std::move(delta), std::move(restore)};
}

void SequenceEdit::record_history(ce::EditCommand command, std::vector<ce::EditCommand> inverse,
                                  std::optional<state::UndoAction> restore) {
    record_replay_ids(command, inverse.empty() ? nullptr : &inverse.front());
    const utils::Uuid sequence_id = sequence().id;
    journal::push_edit(*app_, project(), sequence_id, command);

    const EditTarget target = EditTarget::sequence(sequence_id);
    std::vector<state::UndoAction> undo;
    if (restore && history_actions::replaces_undo_list(*restore)) {
        undo.push_back(std::move(*restore));
    } else {
        undo.reserve(inverse.size() + (restore ? 1 : 0));
        for (ce::EditCommand& c : inverse) undo.push_back(target.history_action(std::move(c)));
        if (restore) undo.push_back(std::move(*restore));
    }
    // The label is spelt before the command moves into the redo list.
    std::string label = history_actions::group_open(history()) ? std::string() : undo_label(command);
    std::vector<state::UndoAction> redo;
    redo.push_back(target.history_action(std::move(command)));
    locks_.record_undo(std::move(label), std::move(redo), std::move(undo));
}

runtime::Task<utils::Uuid> SequenceEdit::commit(bool bump_after_release) && {
    const utils::Uuid id = sequence().id;
    const bool header = header_changed_;
    state::app::AppState& app = *app_;
    std::shared_ptr<state::app::AppState> keep = std::move(keep_);
    if (!bump_after_release) app.bump_sequence_version();
    locks_.release();
    if (bump_after_release) app.bump_sequence_version();
    co_await app.project.dirty->mark_sequence(id);
    if (header) co_await app.project.dirty->mark_project_header();
    co_await set_marks(app);
    co_return id;
}

runtime::Task<void> SequenceEdit::commit_project(Bump bump) && {
    state::app::AppState& app = *app_;
    std::shared_ptr<state::app::AppState> keep = std::move(keep_);
    if (bump == Bump::while_held) app.bump_sequence_version();
    locks_.release();
    if (bump == Bump::after_release) app.bump_sequence_version();
    co_await set_marks(app);
}

runtime::Task<void> replace_with_imported(state::app::AppState& app, types::ProjectState imported) {
    imported.is_dirty = true;
    std::vector<utils::Uuid> sequence_ids;
    sequence_ids.reserve(imported.sequences.size());
    for (const types::Sequence& sequence : imported.sequences) sequence_ids.push_back(sequence.id);

    SequenceEdit edit = co_await SequenceEdit::begin_project(app);
    edit.replace_project(std::move(imported));
    edit.clear_history();
    edit.mark_after(DirtyMark::project_header);
    edit.mark_after(DirtyMark::media_index);
    edit.mark_after(DirtyMark::meta);
    for (const utils::Uuid& id : sequence_ids) edit.mark_after(id);
    co_await std::move(edit).commit_project(Bump::none);
}

runtime::Task<void> mark_dirty_after_apply(state::app::AppState& app, const sequence_undo::ApplyOutcome& outcome) {
    for (const std::string& path : outcome.text_files) {
        previz_scene::after_scene_write(path);
        graphic_edit::after_graphic_rewrite(path);
        co_await app.project.text_file_watcher.notify_write(path);
    }
    for (const utils::Uuid& id : outcome.changed_sequences) co_await app.project.dirty->mark_sequence(id);
    if (outcome.media_changed || outcome.files_moved) co_await app.project.dirty->mark_media_index();
    // The sequence list and the bins are project-level data: the header lists
    // the sequences, the sidecar holds the bins and the active sequence.
    const bool project_level = outcome.sequences_changed;
    if (outcome.bins_changed || project_level) co_await app.project.dirty->mark_meta();
    if (project_level) co_await app.project.dirty->mark_project_header();
}

}  // namespace tavik::commands::sequence
