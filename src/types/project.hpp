#pragma once
// The project document as the application holds it: the information block
// (name, place on disk, dates), the media pool and its bins, the settings, the
// sequences and the active sequence, plus an unsaved-changes flag that no JSON
// form carries.
//
// Change detection and save tokens hash the compact text, so the writer gives
// the same bytes for the same document; there is deliberately no equality
// operator on the document.

#include <optional>
#include <string>
#include <vector>

#include "types/media.hpp"
#include "types/path_json.hpp"
#include "types/sequence.hpp"
#include "types/settings.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {

struct ProjectInfo {
    std::string name;
    // The entry file of a multi-file project, or a legacy single file; none
    // while the project has no place on disk.
    std::optional<std::string> file_path;
    json::UtcDateTime created_at;
    json::UtcDateTime modified_at;  // the last completed save

    friend bool operator==(const ProjectInfo&, const ProjectInfo&) = default;
};

struct ProjectState {
    ProjectInfo project_info;
    std::vector<MediaItem> media_items;
    std::vector<MediaFolder> media_folders;  // the bins
    ProjectSettings project_settings;
    std::vector<Sequence> sequences;
    // Not checked against `sequences` on read: users of the active sequence
    // look it up and fail when it names none.
    std::optional<utils::Uuid> active_sequence_id;
    // Held in memory only: set by edits, cleared by a save that still matches
    // the document, never written and false after every read.
    bool is_dirty = false;
};

// The answer of the commands that return the open project: its compact text,
// or JSON `null` when the window has no project.
json::Result<std::string> project_answer_text(const ProjectState* project);

}  // namespace tavik::types

namespace tavik::json {

template <>
struct Codec<types::ProjectInfo> : Record<types::ProjectInfo, "ProjectInfo"> {
    using P = types::ProjectInfo;
    static constexpr auto fields = std::tuple{
        field<"name">(&P::name),
        field<"file_path">(&P::file_path),
        field<"created_at">(&P::created_at),
        field<"modified_at">(&P::modified_at),
    };

    template <class W>
    static bool write(W& w, const types::ProjectInfo& p) {
        if (auto e = types::non_utf8_path_error_if_set("project info", "file_path", p.file_path)) {
            return w.fail(std::move(*e));
        }
        return Record::write(w, p);
    }
};

}  // namespace tavik::json

template <>
struct tavik::json::Codec<tavik::types::ProjectState>
    : tavik::json::Record<tavik::types::ProjectState, "ProjectState"> {
    using P = tavik::types::ProjectState;
    // `is_dirty` is not a key: reading leaves it false.
    static constexpr auto fields = std::tuple{
        field<"project_info">(&P::project_info),
        field<"media_items">(&P::media_items),
        field<"media_folders">(&P::media_folders).with_default(),
        field<"project_settings">(&P::project_settings).with_default(),
        field<"sequences">(&P::sequences),
        field<"active_sequence_id">(&P::active_sequence_id),
    };
};

// Compiled once, in project.cpp.
TAVIK_JSON_EXTERN(tavik::types::ProjectInfo);
TAVIK_JSON_EXTERN(tavik::types::ProjectState);
