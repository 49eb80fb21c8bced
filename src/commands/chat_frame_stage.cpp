#include "commands/chat_frame_stage.hpp"

#include <array>
#include <memory>
#include <string_view>

#include "ai_studio/media/media_files.hpp"
#include "ai_studio/media_dir.hpp"
#include "ai_studio/workspace_paths.hpp"
#include "commands/agent_chat_media_copy.hpp"
#include "ipc/bind.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/fresh_file_copy.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::chat_frame_stage {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kStageableExtensions{"png", "jpg", "gif", "jpeg", "webp"};

std::string stage_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::string staged_name(const fs::path& source, const std::string& lower_ext) {
    const std::string stem = source.stem().string();
    std::string safe = ai_studio_media::sanitize_file_name(stem).value_or(std::string());
    if (safe.empty()) safe = "image";
    return safe + "-" + utils::Uuid::v4().to_simple_string().substr(0, 8) + "." + lower_ext;
}

Result<fs::path> stage_copy(const fs::path& source, const fs::path& project_root, const fs::path& destination_dir,
                            const std::string& name) {
    std::error_code io;
    fs::create_directories(destination_dir, io);
    if (io) return std::unexpected(TavikError::from_io(io));
    const fs::path root = fs::canonical(project_root, io);
    if (io) return std::unexpected(TavikError::from_io(io));
    const fs::path folder = fs::canonical(destination_dir, io);
    if (io) return std::unexpected(TavikError::from_io(io));
    // A studio folder linked elsewhere must not receive the user's picture.
    if (!agent_chat_media_copy::lies_inside(folder, root)) {
        return std::unexpected(TavikError::edit_rejected("the studio's sources folder left the project"));
    }
    // The studio lists every file in its sources: a copy cut short must
    // never appear there under its final name.
    const fs::path destination = folder / name;
    const fs::path temporary = folder / ("." + name + ".part");
    if (auto copied = utils::copy_into_fresh_file(source, temporary); !copied) {
        fs::remove(temporary, io);
        return std::unexpected(TavikError::from_io(copied.error()));
    }
    fs::rename(temporary, destination, io);
    if (io) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(TavikError::from_io(io));
    }
    return destination;
}

namespace {

using StageSession = std::shared_ptr<state::ProjectSession>;

runtime::Task<Result<std::string>> stage_frame_file(StageSession session, std::string source_path) {
    const fs::path source(source_path);
    const std::string ext = source.has_extension() ? source.extension().string().substr(1) : std::string();
    const std::string lower = stage_lower(ext);
    const bool known = std::ranges::find(kStageableExtensions, lower) != kStageableExtensions.end();
    if (ext.empty() || utils::lossy_utf8(ext) != ext || !known) {
        co_return std::unexpected(TavikError::edit_rejected("not a picture the chat can attach: " + source_path));
    }
    std::error_code ec;
    const std::uintmax_t length = fs::file_size(source, ec);
    if (ec) co_return std::unexpected(TavikError::from_io(ec));
    if (length == 0 || length > kMaxStagedFrameBytes) {
        co_return std::unexpected(TavikError::edit_rejected("picture is " + std::to_string(length) +
                                                            " bytes, outside 1..=" +
                                                            std::to_string(kMaxStagedFrameBytes)));
    }
    const std::string name = staged_name(source, lower);
    Result<ai_studio::WorkspacePaths> paths = std::unexpected(TavikError::internal("unset"));
    {
        auto project = co_await session->state().project.project.read();
        paths = ai_studio::workspace_paths(*project);
    }
    if (!paths) co_return std::unexpected(std::move(paths.error()));
    fs::path media = paths->media_dir;
    auto lock = co_await ai_studio_media::lock_media_workspace(media);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    auto work = [source, project_root = paths->root, destination_dir = media / "sources",
                 name]() -> Result<fs::path> {
        return stage_copy(source, project_root, destination_dir, name);
    };
    auto staged = co_await runtime::spawn_blocking(std::move(work));
    if (!staged) co_return std::unexpected(std::move(staged.error()));
    co_return utils::lossy_utf8(staged->native());
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "stage_frame_file", &stage_frame_file, ipc::arg::session("state"),
                             ipc::arg::json<std::string>("sourcePath"));
}

}  // namespace tavik::commands::chat_frame_stage
