#pragma once
// Commands over the HTML graphics of a project's media bin. The structure of
// a graphic is read from its file after the project lock is released, so a
// slow disk never holds up edits.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "graphics/graphic_document_patch.hpp"
#include "ipc/answer.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::graphic_edit {

// The file of the media item `media_id` when it is an HTML graphic, else
// EditRejected "<id> is not a graphic in the media bin".
Result<std::string> graphic_file(const types::ProjectState& project, const utils::Uuid& media_id);

// The whole file as UTF-8 text; a read failure or bytes that are not UTF-8
// are I/O errors.
Result<std::string> read_graphic_text(const std::filesystem::path& path);

// The structure of the graphic file as JSON; read failures (and text that is
// not UTF-8) are I/O errors, a text that is no graphic is EditRejected.
Result<ipc::JsonText> read_graphic_structure(const std::filesystem::path& path);

runtime::Task<Result<ipc::JsonText>> get_graphic_structure(std::shared_ptr<state::ProjectSession> session,
                                                           utils::Uuid media_id);

// `edit_graphic`: the patch operations through the graphic edit transaction,
// labelled "Edit Graphic", as a person's edit.
runtime::Task<Result<ipc::JsonText>> edit_graphic(std::shared_ptr<state::ProjectSession> session,
                                                  utils::Uuid media_id, std::optional<utils::Uuid> clip_id,
                                                  std::vector<graphic_document::GraphicPatchOp> ops);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::graphic_edit
