#pragma once
// HTML overlay documents: the `.html` graphics directly inside a project's
// `Graphics` folder that the page's overlay editor opens by their
// project-relative path ("Graphics/<name>.html"). A document is either a
// Media Bin graphic (some media item's file) or an edit-session copy
// (".tavik-overlay-session-<uuid>.html" carrying the session mark), which
// lives until it is discarded or first patched.
//
// Everything here is built fresh from the file on every call; nothing of a
// document's state is cached.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "graphics/graphic_document.hpp"
#include "graphics/graphic_document_motion.hpp"
#include "ipc/answer.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::overlay_graphic {

// The log target of the overlay graphic operations.
inline constexpr std::string_view kTarget = "tavik_app_lib::overlay_graphic";

// The folder, directly inside the project folder, that holds the documents.
inline constexpr std::string_view kGraphicsFolder = "Graphics";
// File-name prefix of edit-session copies (23 characters).
inline constexpr std::string_view kSessionPrefix = ".tavik-overlay-session-";
// The mark an edit-session copy carries in its text (40 characters).
inline constexpr std::string_view kSessionMark = R"(<meta name="tavik-overlay-edit-session">)";
// The mark of an editable HTML graphic.
inline constexpr std::string_view kEditableMark = R"(<meta name="tavik-graphic-editable">)";
// The prefix of a session id: "session:" followed by the UUID text of the
// copy's file name as written there.
inline constexpr std::string_view kSessionIdPrefix = "session:";

// One document as the page sees it.
struct OverlayGraphicDocument {
    std::string path;      // project-relative, forward slashes: "Graphics/intro.html"
    std::string revision;  // revision(html)
    std::string media_id;  // the owning media item's id, or the session id of a copy
    double fps = 30;       // the composition's frame rate (data-fps, else 30)
    std::string html;      // the whole text as read from the file
    graphic_document::GraphicStructure structure;
    std::vector<graphic_document::motion::GraphicMotionLayer> motions;
};

// Compact JSON with the keys path, revision, mediaId, fps, html, structure,
// motions in this order. Serialization for a non-finite fps (never built).
Result<ipc::JsonText> to_json(const OverlayGraphicDocument& document);

// The lower-case hexadecimal SHA-256 of the text's bytes (64 characters).
std::string revision(std::string_view text);

// The session id the file name alone gives: its stem starts with
// kSessionPrefix and the rest reads as a UUID (any standard form, any case);
// "session:" + that rest exactly as written. None otherwise (also for a
// stem that is not UTF-8).
std::optional<std::string> session_id_of_name(const std::filesystem::path& path);

// session_id_of_name, and only when `text` carries kSessionMark.
std::optional<std::string> session_id(const std::filesystem::path& path, std::string_view text);

// The folder of the project open in the session; EditRejected "no project is
// open" when there is none. Takes the project lock for reading only.
runtime::Task<Result<std::filesystem::path>> root(std::shared_ptr<state::ProjectSession> session);

// The canonical absolute path of the existing document `relative` (the
// page's "Graphics/<name>.html") under `project`. Refusals, EditRejected:
// "HTML layer path must be Graphics/<name>.html" for a backslash, a path of
// other than two components, a first component other than `Graphics`, a
// `..` name or an extension other than html (any case); "HTML layer path
// leaves this project's Graphics folder" when the canonical file is not
// inside the canonical `Graphics` folder (a link out). A missing file or a
// folder that cannot be made canonical is Io. Blocking (file-system calls):
// call it from the blocking pool.
Result<std::filesystem::path> resolve(const std::filesystem::path& project, std::string_view relative);

// resolve of `path` under root of `session`, run on the blocking pool; the
// refusal of either as it came.
runtime::Task<Result<std::filesystem::path>> resolved(std::shared_ptr<state::ProjectSession> session,
                                                      std::string path);

// The check of resolve's first two steps alone: whether `relative` has the
// form "Graphics/<name>.html". Pure.
bool is_document_path(std::string_view relative);

// The state of the existing document at `path` (any form; made canonical
// here). Errors: "no project is open"; Io for a path that cannot be made
// canonical or a file that cannot be read as UTF-8; the structure or motion
// reader's message; "HTML layer is not a composition"; "HTML layer is
// outside the project"; "HTML layer is not in the Media Bin" for a file
// that no media item names and that is no marked session copy. The project
// lock is held for reading only while the media items are searched.
runtime::Task<Result<OverlayGraphicDocument>> state_for(std::shared_ptr<state::ProjectSession> session,
                                                        std::filesystem::path path);

// Gives the document's editable elements their `data-el` addresses,
// writing the file only when that changed its text. Io for read or write
// failures; EditRejected with the address writer's refusal.
runtime::Task<Result<void>> prepare_editable_file(std::filesystem::path path);

// Imports `html` (with its element addresses given) into the Media Bin as a
// new graphic named `name`, not placed on a timeline, and answers its state.
runtime::Task<Result<OverlayGraphicDocument>> create_html_overlay_document(platform::AppHandle* app,
                                                                           std::shared_ptr<state::ProjectSession> session,
                                                                           std::string name, std::string html);

// Registers every command of HTML overlay documents: get, prepare, create,
// materialize, discard, patch, the two drafts, the text audit and the
// inspection.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::overlay_graphic
