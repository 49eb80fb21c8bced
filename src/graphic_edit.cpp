#include "graphic_edit.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "graphic_document.hpp"
#include "ipc/bind.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"
#include "utils/json/detail/utf8.hpp"

namespace tavik::graphic_edit {

Result<std::string> graphic_file(const types::ProjectState& project, const utils::Uuid& media_id) {
    for (const auto& item : project.media_items) {
        if (item.id == media_id && item.media_info.codec_video == "html-composition") return item.file_path;
    }
    return std::unexpected(TavikError::edit_rejected(media_id.to_string() + " is not a graphic in the media bin"));
}

Result<ipc::JsonText> read_graphic_structure(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno;
        const std::error_code ec(error != 0 ? error : EIO, std::generic_category());
        return std::unexpected(TavikError::from_io(ec, "failed to read " + path.string() + ": " + ec.message()));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        const std::error_code ec(EIO, std::generic_category());
        return std::unexpected(TavikError::from_io(ec, "failed to read " + path.string() + ": " + ec.message()));
    }
    if (!json::detail::valid_utf8(text)) {
        return std::unexpected(TavikError::io("failed to read " + path.string() + ": stream did not contain valid UTF-8"));
    }
    auto structure = graphic_document::structure(text);
    if (!structure) return std::unexpected(TavikError::edit_rejected(std::move(structure.error())));
    return ipc::JsonText{graphic_document::to_json(*structure)};
}

runtime::Task<Result<ipc::JsonText>> get_graphic_structure(std::shared_ptr<state::ProjectSession> session,
                                                           utils::Uuid media_id) {
    Result<std::string> path = std::unexpected(TavikError::internal("unreachable"));
    {
        auto project = co_await session->state().project.project.read();
        path = graphic_file(*project, media_id);
    }
    if (!path) co_return std::unexpected(std::move(path.error()));
    // The file is read on the blocking pool, not on the run time's threads.
    auto work = [file = std::move(*path)] { return read_graphic_structure(file); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "get_graphic_structure", &get_graphic_structure, ipc::arg::session("state"),
                             ipc::arg::json<utils::Uuid>("mediaId"));
}

}  // namespace tavik::graphic_edit
