#include "graphic_edit.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "graphics/graphic_document.hpp"
#include "graphics/graphic_anchor_json.hpp"
#include "graphic_beat.hpp"
#include "graphic_edit_transaction.hpp"
#include "graphic_placements.hpp"
#include "ipc/bind.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"
#include "utils/json/detail/utf8.hpp"

// The page sends the operations as one JSON array; each is read by the
// patch reader (tag anywhere, array form accepted).
template <>
struct tavik::ipc::JsonArg<std::vector<tavik::graphic_document::GraphicPatchOp>> {
    static std::expected<std::vector<tavik::graphic_document::GraphicPatchOp>, std::string> read(
        const nlohmann::json& value) {
        return tavik::graphic_document::read_ops(value);
    }
};

namespace tavik::graphic_edit {

Result<std::string> graphic_file(const types::ProjectState& project, const utils::Uuid& media_id) {
    for (const auto& item : project.media_items) {
        if (item.id == media_id && item.media_info.codec_video == "html-composition") return item.file_path;
    }
    return std::unexpected(TavikError::edit_rejected(media_id.to_string() + " is not a graphic in the media bin"));
}

Result<std::string> read_graphic_text(const std::filesystem::path& path) {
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
    return text;
}

Result<ipc::JsonText> read_graphic_structure(const std::filesystem::path& path) {
    auto text = read_graphic_text(path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto structure = graphic_document::structure(*text);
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

runtime::Task<Result<ipc::JsonText>> edit_graphic(std::shared_ptr<state::ProjectSession> session,
                                                  utils::Uuid media_id, std::optional<utils::Uuid> clip_id,
                                                  std::vector<graphic_document::GraphicPatchOp> ops) {
    GraphicEdit edit{std::move(ops), media_id, clip_id};
    auto result = co_await apply_edit(session->shared_state(), "Edit Graphic", std::move(edit), false);
    if (!result) co_return std::unexpected(std::move(result.error()));
    co_return result->to_json();
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    if (auto r = ipc::bind_command(dispatcher, "get_graphic_structure", &get_graphic_structure, arg::session("state"),
                                   arg::json<utils::Uuid>("mediaId"));
        !r) {
        return r;
    }
    if (auto r = ipc::bind_command(dispatcher, "edit_graphic", &edit_graphic, arg::session("state"),
                                   arg::json<utils::Uuid>("mediaId"), arg::optional<utils::Uuid>("clipId"),
                                   arg::json<std::vector<graphic_document::GraphicPatchOp>>("ops"));
        !r) {
        return r;
    }
    if (auto r = ipc::bind_command(dispatcher, "get_graphic_placements", &get_graphic_placements,
                                   arg::session("state"), arg::json<utils::Uuid>("sequenceId"));
        !r) {
        return r;
    }
    return ipc::bind_command(dispatcher, "anchor_graphic_beat", &anchor_graphic_beat, arg::session("state"),
                             arg::json<utils::Uuid>("mediaId"), arg::json<utils::Uuid>("clipId"),
                             arg::json<std::string>("beat"), arg::optional<graphic_anchor::AnchorTarget>("target"),
                             arg::json<double>("atSecs"));
}

}  // namespace tavik::graphic_edit
