#include "commands/v2v.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "generation/v2v_mlt.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::v2v {

namespace fs = std::filesystem;

namespace {

// A number with a fixed count of decimals, NaN spelt as the page expects.
std::string fixed(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    return fmt::format("{:.{}f}", value, decimals);
}

runtime::Task<Result<fs::path>> make_session_dir() {
    co_return co_await runtime::spawn_blocking([]() -> Result<fs::path> {
        auto folder = v2v_mlt::new_session_dir();
        if (!folder) return std::unexpected(std::move(folder.error()));
        std::error_code ec;
        fs::create_directories(*folder, ec);
        if (ec) return std::unexpected(TavikError::from_io(ec));
        return *folder;
    });
}

runtime::Task<Result<V2vSourceInfo>> probe_duration(std::shared_ptr<state::ProjectSession>,
                                                    std::shared_ptr<mlt::MltRuntime> runtime,
                                                    std::string source_path) {
    auto item = co_await v2v_mlt::load_v2v_source(runtime, std::move(source_path));
    if (!item) co_return std::unexpected(std::move(item.error()));
    const types::MediaInfo& info = item->media_info;
    co_return V2vSourceInfo{info.duration, info.fps, info.width, info.height};
}

runtime::Task<Result<std::string>> trim_range(std::shared_ptr<state::ProjectSession> session,
                                              std::shared_ptr<mlt::MltRuntime> runtime, std::string source_path,
                                              double in_secs, double out_secs) {
    const double length = out_secs - in_secs;
    if (!(length >= 1.5 && length <= 30)) {
        co_return std::unexpected(
            TavikError::edit_rejected("Range must be 1.5-30 seconds, got " + fixed(length, 1) + "s"));
    }
    if (in_secs < 0) co_return std::unexpected(TavikError::edit_rejected("Invalid in point: " + fixed(in_secs, 3)));
    auto item = co_await v2v_mlt::load_v2v_source(runtime, std::move(source_path));
    if (!item) co_return std::unexpected(std::move(item.error()));
    auto folder = co_await make_session_dir();
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    const fs::path output = *folder / "range.mp4";
    auto rendered = co_await v2v_mlt::export_v2v_range(session->shared_state(), runtime, std::move(*item), output,
                                                       v2v_mlt::kTrimLabel, in_secs, out_secs);
    if (rendered) rendered = co_await v2v_mlt::validate_output_file(output);
    if (!rendered) {
        co_await v2v_mlt::cleanup_session_dir(*folder);
        co_return std::unexpected(std::move(rendered.error()));
    }
    co_return utils::lossy_utf8(output.native());
}

runtime::Task<Result<V2vSplitResult>> split_video(std::shared_ptr<state::ProjectSession> session,
                                                  std::shared_ptr<mlt::MltRuntime> runtime, std::string source_path,
                                                  std::uint32_t segment_duration, double overlap_secs) {
    const double segment = std::clamp<std::uint32_t>(segment_duration, 5, 10);
    if (!std::isfinite(overlap_secs)) co_return std::unexpected(TavikError::edit_rejected("V2V overlap must be finite"));
    const double overlap = std::clamp(overlap_secs, 0.0, 2.0);
    auto item = co_await v2v_mlt::load_v2v_source(runtime, std::move(source_path));
    if (!item) co_return std::unexpected(std::move(item.error()));
    const double duration = item->media_info.duration;
    if (duration < 3) {
        co_return std::unexpected(
            TavikError::edit_rejected("Video too short (" + fixed(duration, 1) + "s). Minimum is 3s."));
    }
    auto boundaries = v2v_mlt::compute_boundaries(duration, segment, overlap);
    if (!boundaries) co_return std::unexpected(std::move(boundaries.error()));
    auto folder = co_await make_session_dir();
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    V2vSplitResult result{{}, duration, overlap};
    // One segment at a time: each takes and returns its own render slot.
    for (std::size_t index = 0; index < boundaries->size(); ++index) {
        const auto [start, end] = (*boundaries)[index];
        const fs::path output = *folder / ("segment_" + std::to_string(index) + ".mp4");
        auto rendered = co_await v2v_mlt::export_v2v_range(session->shared_state(), runtime, *item, output,
                                                           v2v_mlt::kSegmentLabel, start, end);
        if (!rendered) {
            co_await v2v_mlt::cleanup_session_dir(*folder);
            co_return std::unexpected(std::move(rendered.error()));
        }
        result.segments.push_back({index, start, end, utils::lossy_utf8(output.native())});
    }
    co_return result;
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    const auto runtime = ipc::arg::state<mlt::MltRuntime>("mltRuntime");
    if (auto bound = ipc::bind_command(dispatcher, "v2v_probe_duration", &probe_duration, ipc::arg::session("state"),
                                       runtime, ipc::arg::json<std::string>("sourcePath"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "v2v_trim_range", &trim_range, ipc::arg::session("state"), runtime,
                                       ipc::arg::json<std::string>("sourcePath"), ipc::arg::json<double>("inSecs"),
                                       ipc::arg::json<double>("outSecs"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "v2v_split_video", &split_video, ipc::arg::session("state"), runtime,
                             ipc::arg::json<std::string>("sourcePath"),
                             ipc::arg::json<std::uint32_t>("segmentDuration"), ipc::arg::json<double>("overlapSecs"));
}

}  // namespace tavik::commands::v2v

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::v2v::V2vSourceInfo);
TAVIK_JSON_INSTANTIATE(tavik::commands::v2v::V2vSegment);
TAVIK_JSON_INSTANTIATE(tavik::commands::v2v::V2vSplitResult);
