// The command half of the PCM proxies: resolving the item, the cache check
// and the export into a partial file that only a complete export renames
// into place.

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "app/app_protocol.hpp"
#include "audio/audio_export.hpp"
#include "audio/audio_proxy.hpp"
#include "audio/audio_files.hpp"
#include "commands/audio_proxy.hpp"
#include "audio/audio_source.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/debug_quote.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::audio_proxy {

namespace fs = std::filesystem;

runtime::Task<Result<std::string>> extract_audio_pcm(std::shared_ptr<state::ProjectSession> session,
                                                     std::shared_ptr<mlt::MltRuntime> runtime, std::string file_path) {
    struct ::stat st {};
    if (::stat(file_path.c_str(), &st) != 0) {
        co_return std::unexpected(TavikError::io(fmt::format("file not found: {}", file_path)));
    }
    auto& state = session->state();
    auto item = co_await audio_source::resolve_project_media(state, file_path);
    if (!item) co_return std::unexpected(std::move(item.error()));
    if (!item->media_info.has_audio) {
        co_return std::unexpected(TavikError::edit_rejected(
            fmt::format("media {} has no audio for a PCM proxy", utils::debug_quoted(item->file_name))));
    }
    auto proxy = proxy_path(file_path);
    if (!proxy) co_return std::unexpected(std::move(proxy.error()));
    auto cached = has_valid_cached_proxy(*proxy);
    if (!cached) co_return std::unexpected(std::move(cached.error()));
    if (*cached) co_return utils::lossy_utf8(proxy->native());

    if (auto dir = audio_files::private_folder(proxy->parent_path(), "create cache dir failed"); !dir) {
        co_return std::unexpected(std::move(dir.error()));
    }
    const fs::path partial = partial_path(*proxy);
    std::error_code ignored;
    fs::remove(partial, ignored);
    auto exported = co_await audio_export::run_mlt_audio_export(std::move(*item), partial, runtime,
                                                                state.session.mlt_diagnostics,
                                                                audio_source::kExtractAudioPcmLabel, true);
    if (!exported) {
        fs::remove(partial, ignored);
        co_return std::unexpected(std::move(exported.error()));
    }
    if (auto committed = commit_proxy(partial, *proxy); !committed) {
        co_return std::unexpected(std::move(committed.error()));
    }
    co_return utils::lossy_utf8(proxy->native());
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    app_protocol::set_audio_proxy_check(
        [](const fs::path& candidate, const std::vector<fs::path>& sources) {
            return is_proxy_for_sources(candidate, sources);
        });
    return ipc::bind_command(dispatcher, "extract_audio_pcm", &extract_audio_pcm, ipc::arg::session("state"),
                             ipc::arg::state<mlt::MltRuntime>("mltRuntime"), ipc::arg::json<std::string>("filePath"));
}

}  // namespace tavik::commands::audio_proxy
