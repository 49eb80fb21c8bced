#include "commands/v2v_frames.hpp"

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <fstream>
#include <system_error>

#include "thumbnails/thumbnail.hpp"
#include "thumbnails/thumbnail_limits.hpp"
#include "thumbnails/thumbnail_source_frame.hpp"
#include "thumbnails/thumbnail_strip.hpp"
#include "generation/v2v_mlt.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/bind.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/hash.hpp"
#include "utils/media_geometry.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::v2v {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kStoredSizeMode = 0;
// A composition asked for its first instant is shown where it has content.
constexpr double kCompositionStillAt = 0.45;

void append_le(std::string& out, unsigned __int128 value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i))));
}

std::uint64_t still_millisecond(double time_secs) {
    const double ms = std::round(time_secs * 1000.0);
    if (!(ms > 0.0)) return 0;
    return ms >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(ms);
}

// The PNG of the frame at the source's square-pixel size.
runtime::Task<Result<Bytes>> render_still(std::shared_ptr<state::app::AppState> state,
                                          thumbnail::SharedThumbnailSessions sessions, types::MediaItem item,
                                          double time_secs) {
    const types::MediaInfo& info = item.media_info;
    if (auto fits = thumbnail::validate_source_frame_dimensions(info.width, info.height); !fits) {
        co_return std::unexpected(std::move(fits.error()));
    }
    const auto size = utils::media_geometry::fit_square_pixel_dimensions(info.width, info.height, info.width,
                                                                        info.height, info.pixel_aspect_ratio);
    if (!size) co_return Bytes{};
    double at = time_secs;
    if (info.codec_video == "html-composition" && info.duration > 0.0 && time_secs <= 0.01) {
        at = kCompositionStillAt * info.duration;
    }
    const auto callers = thumbnail::window_thumbnail_callers(state);
    co_return co_await thumbnail::extract_thumbnail_png_accurate(std::move(item), at, *callers, std::move(sessions),
                                                                 size->width, size->height);
}

// Written beside the still under a temporary name, then renamed onto it, so
// a half-written still never shows under its final name.
Result<void> store_still(const fs::path& folder, const fs::path& still, const Bytes& png) {
    const fs::path partial = folder / (utils::Uuid::v4().to_string() + ".partial");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        out.close();
        if (!out) {
            const std::error_code failure(errno != 0 ? errno : EIO, std::generic_category());
            std::error_code ignored;
            fs::remove(partial, ignored);
            return std::unexpected(TavikError::io("failed to write MLT V2V frame: " + failure.message()));
        }
    }
    std::error_code renamed;
    fs::rename(partial, still, renamed);
    if (renamed) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return std::unexpected(TavikError::io("failed to store MLT V2V frame: " + renamed.message()));
    }
    return {};
}

runtime::Task<ipc::Answer> thumbnail_strip_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto runtime = ipc::state_arg<mlt::MltRuntime>(call, "mltRuntime");
    if (!runtime) co_return ipc::message_failure(runtime.error().message);
    auto sessions = ipc::state_arg<mlt_engine::session::MltThumbnailSessionManager>(call, "thumbnailSessions");
    if (!sessions) co_return ipc::message_failure(sessions.error().message);
    auto path = ipc::json_arg<std::string>(call, "sourcePath");
    if (!path) co_return ipc::message_failure(path.error().message);
    auto count = ipc::json_arg<std::uint32_t>(call, "count");
    if (!count) co_return ipc::message_failure(count.error().message);
    auto width = ipc::json_arg<std::uint32_t>(call, "thumbWidth");
    if (!width) co_return ipc::message_failure(width.error().message);
    auto png = co_await thumbnail_strip(std::move(*session), std::move(*runtime), std::move(*sessions),
                                        std::move(*path), *count, *width);
    if (!png) co_return ipc::error_failure(png.error());
    co_return ipc::bytes_answer(std::move(*png));
}

}  // namespace

std::string still_key(const fs::path& source, double time_secs) {
    std::string digest_input = source.native();
    struct stat st{};
    if (::stat(source.c_str(), &st) == 0) {
        append_le(digest_input, static_cast<std::uint64_t>(st.st_size), 8);
        const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        if (ms > 0) append_le(digest_input, static_cast<unsigned __int128>(ms), 16);
    }
    return utils::sha256_hex(digest_input) + "_" + std::to_string(still_millisecond(time_secs));
}

runtime::Task<Result<std::string>> extract_frame_to_temp(
    std::shared_ptr<state::ProjectSession> session, std::shared_ptr<mlt::MltRuntime> runtime,
    std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager> sessions, std::string source_path,
    double time_secs) {
    auto folder = v2v_mlt::still_temp_dir();
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    if (std::error_code made; !fs::create_directories(*folder, made) && made) {
        co_return std::unexpected(TavikError::from_io(made));
    }
    const fs::path still = *folder / (still_key(source_path, time_secs) + ".png");
    const std::string answer = utils::lossy_utf8(still.native());
    if (std::error_code ec; fs::file_size(still, ec) > 0 && !ec) co_return answer;

    auto item = co_await v2v_mlt::load_v2v_source(runtime, std::move(source_path));
    if (!item) co_return std::unexpected(std::move(item.error()));
    if (auto checked = v2v_mlt::v2v_frame_dimensions(*item, kStoredSizeMode, 0, time_secs); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    auto png = co_await render_still(session->shared_state(), std::move(sessions), std::move(*item), time_secs);
    if (!png) co_return std::unexpected(std::move(png.error()));
    if (png->empty()) co_return std::unexpected(TavikError::internal("MLT V2V frame extraction returned no pixels"));
    // Named before it is awaited: GCC 12 destroys a lambda temporary of a
    // co_await expression twice.
    auto store = [folder = *folder, still, png = std::move(*png)] { return store_still(folder, still, png); };
    auto storing = runtime::spawn_blocking(std::move(store));
    auto stored = co_await std::move(storing);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    co_return answer;
}

runtime::Task<Result<Bytes>> thumbnail_strip(std::shared_ptr<state::ProjectSession> session,
                                             std::shared_ptr<mlt::MltRuntime> runtime,
                                             std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager> sessions,
                                             std::string source_path, std::uint32_t count, std::uint32_t thumb_width) {
    auto item = co_await v2v_mlt::load_v2v_source(runtime, std::move(source_path));
    if (!item) co_return std::unexpected(std::move(item.error()));
    if (count == 0 || thumb_width == 0) co_return Bytes{};
    const auto callers = thumbnail::window_thumbnail_callers(session->shared_state());
    co_return co_await thumbnail::extract_thumbnail_strip_png(std::move(*item), *callers, std::move(sessions), count,
                                                              thumb_width);
}

Result<void> register_frame_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "v2v_extract_frame_to_temp", &extract_frame_to_temp,
                                       ipc::arg::session("state"), ipc::arg::state<mlt::MltRuntime>("mltRuntime"),
                                       ipc::arg::state<mlt_engine::session::MltThumbnailSessionManager>(
                                           "thumbnailSessions"),
                                       ipc::arg::json<std::string>("sourcePath"), ipc::arg::json<double>("timeSecs"));
        !bound) {
        return bound;
    }
    return ipc::register_async_handler(dispatcher, "v2v_thumbnail_strip", &thumbnail_strip_call);
}

}  // namespace tavik::commands::v2v
