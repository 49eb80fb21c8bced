#pragma once
// The one road from file paths to media items of the window's open project:
// the page's import, the agent tools, sync, previz, clipboard pastes and
// folder imports all end here. Each path is checked (temporary or generated
// files are copied in, the project's own `.tavik` is refused), matched
// against the items that already hold the same file, or probed into a new
// item; the new items are added and persisted in one step. A copy that an
// import made into the project for a file it does not import is removed
// again, so a rejected file leaves nothing behind.
//
// The caller holds the project lifecycle lock for the whole import.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "media/import/outcome.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::import {

// Where an import puts its files, and how a clipboard paste behaves.
struct Placement {
    struct Root {};
    struct Bin {
        utils::Uuid id;
    };
    // A paste: every file is copied into the project.
    struct PasteCopy {
        std::optional<utils::Uuid> bin;
    };
    // A paste that references the files where they are.
    struct PasteReference {
        std::optional<utils::Uuid> bin;
    };
    // A folder import: each file to the bin mapped to exactly its input path.
    struct PerPath {
        std::map<std::string, utils::Uuid> bins;
    };
    using Value = std::variant<Root, Bin, PasteCopy, PasteReference, PerPath>;
    Value value = Root{};

    std::optional<utils::Uuid> bin_for(const std::string& path) const;
    bool is_clipboard_copy() const { return std::holds_alternative<PasteCopy>(value); }
    bool is_reference_paste() const { return std::holds_alternative<PasteReference>(value); }
};

// File key (a file's current identity on disk) -> a copy of the item that
// holds that file.
using FileKeyIndex = std::unordered_map<std::string, types::MediaItem>;

// Every item whose file yields a key, under that key; of two items with one
// key the later in the list wins.
FileKeyIndex index_by_file_key(const std::vector<types::MediaItem>& items);

// The existing item that already holds the file with `key`: none without a
// key; with a project root, never an item whose file lies in `.tavik`, and
// for a `copied` file only an item whose file is a project copy (found by
// its current key when the index does not know it).
std::optional<types::MediaItem> held_row(const FileKeyIndex& index, const std::optional<std::string>& key,
                                         const std::optional<std::filesystem::path>& project_root, bool copied);

// A new item for one file (blocking): HTML compositions and other text or
// documents by the composition probe, media by the engine's probe; the id
// stable for the file's canonical path. EditRejected "unsupported file
// type: {}" for files the bin ignores.
Result<types::MediaItem> probe_new_item(const mlt::MltRuntime& runtime, const std::string& path);

// One item per input path, in input order: a new item or the existing one
// reused (with its refreshed fields); one file named twice is listed twice.
// A file the engine refuses fails for what it is: MediaProbe "empty file:
// {name}", "not a media file: {name}" or "no video or audio stream: {name}".
// The first failure ends the import; a failure before the new items are
// persisted leaves the project's media items unchanged and removes every
// copy the import made.
runtime::Task<Result<std::vector<types::MediaItem>>> import_paths_into(platform::AppHandle& app,
                                                                       state::app::AppState& state,
                                                                       std::vector<std::string> paths,
                                                                       Placement placement);

// import_paths_into for a selection of files: a file that fails is reported
// in `failures` (its copy removed) and the others are imported. Only what
// fails for the whole batch (persisting the items) ends the import.
runtime::Task<Result<ImportOutcome>> import_paths_each(platform::AppHandle& app, state::app::AppState& state,
                                                       std::vector<std::string> paths, Placement placement);

}  // namespace tavik::commands::media::import
