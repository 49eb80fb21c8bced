#include "commands/stt_audio.hpp"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "audio/audio_files.hpp"
#include "ipc/bind.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/path_components.hpp"
#include "utils/user_dirs.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::stt_audio {

namespace fs = std::filesystem;

Result<fs::path> stt_dir_path() {
    auto base = utils::cache_dir();
    if (!base) return std::unexpected(base.error());
    return *base / FOLDER_NAME;
}

Result<fs::path> ensure_stt_dir(std::string_view context) {
    auto dir = stt_dir_path();
    if (!dir) {
        return std::unexpected(TavikError::io(fmt::format("{}: {}", context, audio_files::error_reason(dir.error()))));
    }
    dir = audio_files::private_folder(*dir, context);
    if (!dir) return std::unexpected(dir.error());
    static std::once_flag swept;
    std::call_once(swept, [&] { sweep_stale_stt_audio(*dir, fs::file_time_type::clock::now() - STALE_AGE); });
    return dir;
}

bool is_owned_stt_audio_path_in(const fs::path& path, const fs::path& dir) {
    if (!path.has_parent_path() || !path.has_filename()) return false;
    if (!utils::same_path_components(path.parent_path().native(), dir.native())) return false;
    if (path.extension() != ".opus") return false;
    return utils::Uuid::parse(path.stem().native()).has_value();
}

bool is_owned_stt_audio_path(const fs::path& path) {
    auto dir = stt_dir_path();
    return dir && is_owned_stt_audio_path_in(path, *dir);
}

std::size_t sweep_stale_stt_audio(const fs::path& dir, fs::file_time_type cutoff) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& entry = *it;
        std::error_code entry_ec;
        if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
        if (!is_owned_stt_audio_path_in(entry.path(), dir)) continue;
        auto modified = entry.last_write_time(entry_ec);
        if (entry_ec || modified >= cutoff) continue;
        if (fs::remove(entry.path(), entry_ec)) ++removed;
    }
    return removed;
}

runtime::Task<Result<void>> cleanup_stt_audio(std::string file_path) {
    if (!is_owned_stt_audio_path(file_path)) {
        co_return std::unexpected(
            TavikError::edit_rejected("refusing to remove a path outside Tavik's STT temp directory"));
    }
    auto remove = [path = file_path]() -> std::error_code {
        std::error_code ec;
        fs::remove(path, ec);
        return ec;
    };
    std::error_code ec = co_await runtime::spawn_blocking(std::move(remove));
    if (ec && ec != std::errc::no_such_file_or_directory) {
        co_return std::unexpected(
            TavikError::io(fmt::format("remove STT audio artifact {}: {}", file_path, ec.message())));
    }
    co_return Result<void>{};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "extract_audio_for_stt", &extract_audio_for_stt,
                                       ipc::arg::session("state"), ipc::arg::state<mlt::MltRuntime>("mltRuntime"),
                                       ipc::arg::json<std::string>("filePath"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "cleanup_stt_audio", &cleanup_stt_audio, ipc::arg::json<std::string>("filePath"));
}

}  // namespace tavik::commands::stt_audio
