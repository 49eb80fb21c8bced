// Extracting one media item's sound for transcription: the export writes a
// partial file, renamed to its UUID name only once complete.

#include <system_error>

#include <fmt/format.h>

#include "audio/audio_export.hpp"
#include "audio/audio_source.hpp"
#include "commands/stt_audio.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/debug_quote.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::stt_audio {

namespace fs = std::filesystem;

runtime::Task<Result<std::string>> extract_audio_for_stt(std::shared_ptr<state::ProjectSession> session,
                                                         std::shared_ptr<mlt::MltRuntime> runtime,
                                                         std::string file_path) {
    auto& state = session->state();
    auto item = co_await audio_source::resolve_project_media(state, std::move(file_path));
    if (!item) co_return std::unexpected(std::move(item.error()));
    if (!item->media_info.has_audio) {
        co_return std::unexpected(TavikError::edit_rejected(
            fmt::format("media {} has no audio for transcription", utils::debug_quoted(item->file_name))));
    }
    auto dir = ensure_stt_dir("create STT temp directory");
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    const std::string stem = utils::Uuid::v4().to_string();
    const fs::path finished = *dir / (stem + ".opus");
    const fs::path partial = *dir / (stem + ".partial.opus");
    std::error_code ignored;
    fs::remove(partial, ignored);
    auto exported = co_await audio_export::run_mlt_audio_export(std::move(*item), partial, runtime,
                                                                state.session.mlt_diagnostics,
                                                                audio_source::kExtractAudioForSttLabel, false);
    if (!exported) {
        fs::remove(partial, ignored);
        co_return std::unexpected(std::move(exported.error()));
    }
    std::error_code ec;
    fs::rename(partial, finished, ec);
    if (ec) {
        fs::remove(partial, ignored);
        co_return std::unexpected(TavikError::io(fmt::format("commit STT audio output: {}", ec.message())));
    }
    co_return utils::lossy_utf8(finished.native());
}

}  // namespace tavik::commands::stt_audio
