#pragma once
// The vocabulary of undo: what one entry of the undo history replays. An
// action lives in memory only (it has no JSON form). Sequence-level actions
// run edit commands or put a text clip's values back; project-level actions
// change the media pool, the bins, the sequence list, text files, project
// files and the project trash; `ReplaceProjectState` puts a whole state back.
//
// Whole-state payloads are `ProjectSnapshot`s: the sequences, the media list,
// the bins and the settings are held by shared pointers to immutable values,
// so that a hundred snapshots of a project that changes little hold one copy
// of what did not change (UndoStack::snapshot and push share equal parts).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "edit/edit_command_kinds.hpp"
#include "types/project_trash_batch.hpp"
#include "state/undo.hpp"
#include "types/animation.hpp"
#include "types/caption/document.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "types/sequence.hpp"
#include "types/spatial/transform.hpp"
#include "utils/uuid.hpp"

namespace tavik::state {

using commands::edit::EditCommand;
template <class T>
using Box = commands::edit::Box<T>;
using PositionValue = types::AnimatableValue<types::Position>;

// A whole project state held for undo. Its parts are immutable and shared.
struct ProjectSnapshot {
    types::ProjectInfo project_info;
    std::shared_ptr<const std::vector<types::MediaItem>> media_items;
    std::shared_ptr<const std::vector<types::MediaFolder>> media_folders;
    std::shared_ptr<const types::ProjectSettings> project_settings;
    std::vector<std::shared_ptr<const types::Sequence>> sequences;
    std::optional<utils::Uuid> active_sequence_id;
    bool is_dirty = false;

    // Copies every part of `state` (no sharing; UndoStack::snapshot shares).
    static ProjectSnapshot capture(const types::ProjectState& state);
    // A full, independent project state.
    types::ProjectState to_state() const;
    // The sequence with that id, or null.
    const types::Sequence* find_sequence(const utils::Uuid& id) const;
};

namespace undo_action {

// ---- sequence level ----------------------------------------------------------

// Run the command on the active sequence.
struct Command {
    Box<EditCommand> command;
};
// Run the command on that sequence.
struct SequenceCommand {
    utils::Uuid sequence_id;
    Box<EditCommand> command;
};
// Put the value back as the text clip's position (no sequence: the active one).
struct RestoreTextPosition {
    std::optional<utils::Uuid> sequence_id;
    utils::Uuid clip_id;
    Box<PositionValue> position;
};
struct RestoreLayerPosition {
    std::optional<utils::Uuid> sequence_id;
    utils::Uuid clip_id;
    utils::Uuid layer_id;
    Box<PositionValue> position;
};
// Set the text clip's font weight to none.
struct ClearTextWeight {
    std::optional<utils::Uuid> sequence_id;
    utils::Uuid clip_id;
};
// Put a removed caption document back whole, under its own id, at its old
// place, active again when it was. The inverse commands of a document's
// removal cannot name the removed id; the edit transaction records this in
// their place.
struct RestoreCaptionDocument {
    std::optional<utils::Uuid> sequence_id;
    Box<types::caption::CaptionDocument> document;
    std::uint64_t index = 0;
    bool was_active = false;
};

// ---- project level -----------------------------------------------------------

// Rewrite a project text file whose present contents have that digest.
struct ReplaceTextFile {
    std::shared_ptr<const std::string> contents;
    std::string path;
    std::string expected_sha256;  // lower-case hex
};
struct RenameMedia {
    utils::Uuid media_id;
    std::optional<std::string> clip_name;
};
// Insert a copy at the index (past the end: at the end).
struct InsertMediaItem {
    std::uint64_t index = 0;
    Box<types::MediaItem> item;
};
struct RemoveMediaItem {
    utils::Uuid media_id;
};
struct MediaPlacement {
    utils::Uuid media_id;
    std::optional<utils::Uuid> folder_id;
    friend bool operator==(const MediaPlacement&, const MediaPlacement&) = default;
};
// Put back the whole bin tree and the items' bins.
struct RestoreMediaBins {
    std::vector<types::MediaFolder> folders;
    std::vector<MediaPlacement> placements;
};
// Insert a copy of the sequence at the index and set the active sequence.
struct InsertSequence {
    std::optional<utils::Uuid> active_sequence_id;
    std::uint64_t index = 0;
    std::shared_ptr<const types::Sequence> sequence;
};
struct RemoveSequence {
    utils::Uuid sequence_id;
};
struct SetMediaPlacement {
    std::optional<utils::Uuid> folder_id;
    bool is_offline = false;
    utils::Uuid media_id;
};
// Move a restored trash batch back into the project trash.
struct RequarantineTrash {
    commands::project::trash_storage::ProjectFileTrashBatch batch;
};
// Restore a trash batch from the project trash.
struct RestoreTrash {
    commands::project::trash_storage::ProjectFileTrashBatch batch;
};
// Move a project file or folder.
struct MoveProjectEntry {
    std::string from;
    std::string to;
};

using ProjectActionVariant =
    std::variant<ReplaceTextFile, RenameMedia, InsertMediaItem, RemoveMediaItem, RestoreMediaBins,
                 InsertSequence, RemoveSequence, SetMediaPlacement, RequarantineTrash, RestoreTrash,
                 MoveProjectEntry>;
struct Project {
    ProjectActionVariant action;
};

// ---- whole state -------------------------------------------------------------

struct ReplaceProjectState {
    ProjectSnapshot state;
};

}  // namespace undo_action

using UndoActionVariant =
    std::variant<undo_action::Command, undo_action::SequenceCommand, undo_action::RestoreTextPosition,
                 undo_action::RestoreLayerPosition, undo_action::ClearTextWeight,
                 undo_action::RestoreCaptionDocument, undo_action::Project,
                 undo_action::ReplaceProjectState>;

struct UndoAction : UndoActionVariant {
    using UndoActionVariant::UndoActionVariant;
    UndoAction(undo_action::ProjectActionVariant project)  // NOLINT: implicit on purpose
        : UndoActionVariant(undo_action::Project{std::move(project)}) {}
    // A project-level kind directly: UndoAction(undo_action::RemoveSequence{id}).
    template <class T>
        requires std::is_constructible_v<undo_action::ProjectActionVariant, T> &&
                 (!std::is_constructible_v<UndoActionVariant, T>)
    UndoAction(T project)  // NOLINT: implicit on purpose
        : UndoActionVariant(undo_action::Project{undo_action::ProjectActionVariant(std::move(project))}) {}

    // The project-level action, when this is one.
    const undo_action::ProjectActionVariant* project() const;
    template <class T>
    const T* project_as() const {
        const auto* p = project();
        return p ? std::get_if<T>(p) : nullptr;
    }
    // True for `RequarantineTrash` and `RestoreTrash`.
    bool moves_trash() const;
};

// Shorthands for producers.
UndoAction command_action(EditCommand command);
UndoAction sequence_command_action(const utils::Uuid& sequence_id, EditCommand command);
// Each command run on that sequence, in order.
UndoActions sequence_command_actions(const utils::Uuid& sequence_id, std::vector<EditCommand> commands);

}  // namespace tavik::state
