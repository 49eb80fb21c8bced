#include "generation/v2v_mlt.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>

#include "audio/audio_source.hpp"
#include "media/probe.hpp"
#include "persistence/media/media_identity.hpp"
#include "html_composition/composition_info.hpp"
#include "mlt_engine/diagnostics/classification.hpp"
#include "mlt_engine/video_encoding.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/media_kind.hpp"
#include "utils/debug_quote.hpp"
#include "utils/json/json_error.hpp"
#include "utils/log.hpp"
#include "utils/media_geometry.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"


namespace tavik::commands::v2v_mlt {

namespace fs = std::filesystem;
namespace tl = mlt::timeline;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::v2v_mlt";
constexpr double kU32Max = 4294967295.0;
constexpr double kRangeSlack = 0.000001;

using PlanResult = std::expected<MltV2vPlan, MltV2vPlanError>;

MltV2vPlanError invalid_range(double start, double end, const char* reason) {
    return MltV2vPlanError::InvalidRange{start, end, reason};
}

// A frame index from a product that must be a finite, non-negative number
// within the 32-bit index range.
std::optional<std::uint32_t> frame_index(double value) {
    if (!std::isfinite(value) || value < 0 || value > kU32Max) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t sum = std::uint64_t{a} + b;
    return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(sum);
}

// The checks both builders share, then the source's one-clip contract at
// its own rate. `end` is clamped first for a trim.
std::expected<tl::TimelineSpec, MltV2vPlanError> common_checks(const types::MediaItem& source, double start,
                                                               double& end, bool trim) {
    const types::MediaInfo& info = source.media_info;
    if (info.width == 0 || info.height == 0) return std::unexpected(MltV2vPlanError::NoVideoStream{source.file_name});
    if (trim) end = std::fmin(end, info.duration);
    if (!std::isfinite(start) || !std::isfinite(end)) {
        return std::unexpected(invalid_range(start, end, "range must be finite"));
    }
    if (start < 0 || end <= start) {
        return std::unexpected(invalid_range(start, end, "range must be non-negative and non-empty"));
    }
    if (!std::isfinite(info.duration) || info.duration <= 0) {
        return std::unexpected(invalid_range(start, end, "source duration is not measurable"));
    }
    if (!trim && end > info.duration + kRangeSlack) {
        return std::unexpected(invalid_range(start, end, "range ends after the source"));
    }
    auto spec = mlt_engine::build_source_timeline_spec_at_rate(source, info.fps);
    if (!spec) return std::unexpected(std::move(spec.error()));
    return std::move(*spec);
}

// [in, out) of the range at `rate` frames per second within `length`.
std::expected<std::pair<std::uint32_t, std::uint32_t>, MltV2vPlanError> frame_range(double start, double end,
                                                                                   double rate,
                                                                                   std::uint32_t length) {
    const auto first = frame_index(std::round(start * rate));
    if (!first) return std::unexpected(MltV2vPlanError::FrameIndexDomain{});
    const std::uint32_t in = std::min(*first, length);
    const auto count = frame_index(std::ceil((end - start) * rate - kRangeSlack));
    if (!count) return std::unexpected(MltV2vPlanError::FrameIndexDomain{});
    const std::uint32_t out = std::min(saturating_add(in, *count), length);
    if (in >= out) return std::unexpected(invalid_range(start, end, "range resolves to zero MLT frames"));
    return std::pair{in, out};
}

}  // namespace

std::string MltV2vPlanError::to_string() const {
    struct {
        std::string operator()(const NoVideoStream& e) const {
            return "V2V source " + utils::debug_quoted(e.file_name) + " has no video stream";
        }
        std::string operator()(const InvalidRange& e) const {
            return "invalid V2V source range " + json::display_float(e.start) + ".." + json::display_float(e.end) +
                   ": " + e.reason;
        }
        std::string operator()(const FrameIndexDomain&) const {
            return "V2V source range exceeds MLT's frame index domain";
        }
        std::string operator()(const mlt_engine::MltSourceSpecError& e) const { return e.to_string(); }
    } visitor;
    return std::visit(visitor, kind_);
}

tl::ExportOptions h264_range_options(std::uint32_t in, std::uint32_t out, std::optional<std::string> audio_codec,
                                     std::string comment) {
    tl::ExportOptions options;
    options.container = "mp4";
    options.pixel_format = "yuv420p";
    options.color_range = "tv";
    options.video_profile = "high";
    options.color_primaries = 1;
    options.color_transfer = 1;
    options.faststart = true;
    options.metadata["comment"] = std::move(comment);
    options.frame_range = std::pair{in, out};
    options.timeout = std::chrono::seconds(1800);
    options.audio_bitrate = audio_codec ? std::optional<std::string>("192k") : std::nullopt;
    options.audio_codec = std::move(audio_codec);
    // The hardware encoder of the original platform is not here; libx264,
    // held at a constant rate, takes its place.
    const mlt_engine::video_encoding::LongGopEncoder encoder(mlt_engine::video_encoding::LongGopEncoder::X264);
    encoder.apply_h264_bitrate(options, kV2vBitrate);
    return options;
}

PlanResult MltV2vPlan::build(const types::MediaItem& source, double start, double end) {
    auto spec = common_checks(source, start, end, false);
    if (!spec) return std::unexpected(std::move(spec.error()));
    const double exact = double(spec->profile.frame_rate_num) / double(spec->profile.frame_rate_den);
    const double fps = std::max(std::round(exact), 1.0);
    const double frames = std::round(source.media_info.duration * fps);
    if (!std::isfinite(frames) || frames > 2147483647.0 || !std::isfinite(fps)) {
        return std::unexpected(MltV2vPlanError::FrameIndexDomain{});
    }
    const auto length = std::max<std::uint32_t>(static_cast<std::uint32_t>(frames), 1);
    // The source keeps its length in seconds, shown at the whole rate
    // (29.97 fps becomes 30).
    spec->profile.frame_rate_num = static_cast<std::uint32_t>(fps);
    spec->profile.frame_rate_den = 1;
    spec->explicit_duration = length;
    for (tl::TrackSpec& track : spec->tracks) {
        for (tl::ClipSpec& clip : track.clips) clip.duration = length;
    }
    auto range = frame_range(start, end, fps, length);
    if (!range) return std::unexpected(std::move(range.error()));
    return MltV2vPlan{std::move(*spec), h264_range_options(range->first, range->second, std::nullopt, kV2vInputComment)};
}

PlanResult MltV2vPlan::build_trim(const types::MediaItem& source, double start, double end) {
    auto spec = common_checks(source, start, end, true);
    if (!spec) return std::unexpected(std::move(spec.error()));
    const std::uint32_t num = spec->profile.frame_rate_num;
    const std::uint32_t den = spec->profile.frame_rate_den;
    if (!spec->explicit_duration || *spec->explicit_duration == 0 || num == 0 || den == 0) {
        return std::unexpected(MltV2vPlanError::FrameIndexDomain{});
    }
    auto range = frame_range(start, end, double(num) / double(den), *spec->explicit_duration);
    if (!range) return std::unexpected(std::move(range.error()));
    std::optional<std::string> audio;
    if (source.media_info.has_audio) audio = "aac";
    return MltV2vPlan{std::move(*spec), h264_range_options(range->first, range->second, std::move(audio), kTrimComment)};
}

TavikError plan_rejected(const MltV2vPlanError& error) { return TavikError::edit_rejected(error.to_string()); }

Result<types::MediaItem> build_media_item(const mlt::MltRuntime& runtime, const fs::path& path) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = utils::lossy_utf8(path.native());
    const std::string name = path.filename().native();
    item.file_name = !name.empty() && utils::lossy_utf8(name) == name ? name : "V2V source";
    // An HTML composition is no file MLT can open: it carries its own size,
    // rate and length, as when it is imported, and the engine draws its stills.
    const auto kind = types::MediaKind::from_path(item.file_path);
    if ((kind == types::MediaKind::Document || kind == types::MediaKind::Text) &&
        html_composition::restore_composition_info(item)) {
        return item;
    }
    auto probed = media::probe_media_with_metadata_at(runtime, path);
    if (!probed) return std::unexpected(std::move(probed.error()));
    item.media_info = probed->media_info;
    item.color = probed->color;
    item.display_rotation_degrees = probed->display_rotation_degrees;
    item.display_flip_horizontal = probed->display_flip_horizontal;
    return item;
}

runtime::Task<Result<types::MediaItem>> load_v2v_source(std::shared_ptr<const mlt::MltRuntime> runtime,
                                                        std::string path) {
    auto probe = [runtime, path] { return build_media_item(*runtime, path); };
    auto joined = co_await audio_source::join_blocking(std::move(probe));
    if (!joined) co_return std::unexpected(TavikError::internal("V2V probe worker failed: " + joined.error()));
    if (!*joined) co_return std::unexpected(std::move(joined->error()));
    types::MediaItem item = std::move(**joined);
    item.id = project::stable_media_id(path);
    co_return item;
}

std::expected<void, mlt::MltError> compile_and_export(const mlt::MltRuntime& runtime,
                                                      const mlt_engine::MltDiagnostics& diagnostics,
                                                      const tl::TimelineSpec& spec, const tl::ExportOptions& options,
                                                      const fs::path& output, const char* label) {
    const mlt_engine::MltActiveSession active = diagnostics.begin_active_session(mlt_engine::MltSessionKind::Export);
    mlt_engine::MltOperationObservation observation =
        diagnostics.begin_operation(mlt_engine::MltSessionKind::Export, label, false);
    std::expected<void, mlt::MltError> result;
    auto compiled = tl::CompiledTimeline::compile(runtime, spec);
    if (!compiled) {
        result = std::unexpected(std::move(compiled.error()));
    } else {
        result = compiled->export_to(output, options);
    }
    mlt_engine::diagnostics::classification::finish_mlt_observation(observation, result);
    return result;
}

runtime::Task<Result<void>> export_plan(std::shared_ptr<state::app::AppState> state,
                                        std::shared_ptr<const mlt::MltRuntime> runtime, MltV2vPlan plan,
                                        fs::path output, const char* label) {
    constexpr audio_source::AnalysisCaller kRenderSlot{"v2vRender", std::chrono::seconds(30),
                                                       "timed out waiting for an MLT V2V render slot",
                                                       "MLT V2V render limiter is closed"};
    auto permit = co_await audio_source::take_analysis_permit(state->render.render_slots, kRenderSlot);
    if (!permit) co_return std::unexpected(std::move(permit.error()));
    auto diagnostics = state->session.mlt_diagnostics;
    auto work = [runtime, diagnostics, plan = std::move(plan), output = std::move(output), label] {
        return compile_and_export(*runtime, *diagnostics, plan.spec, plan.options, output, label);
    };
    auto joined = co_await audio_source::join_blocking(std::move(work));
    permit->release();
    if (!joined) co_return std::unexpected(TavikError::internal("MLT V2V worker failed: " + joined.error()));
    if (!*joined) co_return std::unexpected(TavikError::internal("MLT V2V render failed: " + joined->error().message()));
    co_return Result<void>{};
}

runtime::Task<Result<void>> export_v2v_range(std::shared_ptr<state::app::AppState> state,
                                             std::shared_ptr<const mlt::MltRuntime> runtime,
                                             types::MediaItem source, fs::path output, const char* label,
                                             double start, double end) {
    auto plan = MltV2vPlan::build(source, start, end);
    if (!plan) co_return std::unexpected(plan_rejected(plan.error()));
    co_return co_await export_plan(std::move(state), std::move(runtime), std::move(*plan), std::move(output), label);
}

runtime::Task<Result<void>> export_trim_range(std::shared_ptr<state::app::AppState> state,
                                              std::shared_ptr<const mlt::MltRuntime> runtime,
                                              types::MediaItem source, fs::path output, double start, double end) {
    auto plan = MltV2vPlan::build_trim(source, start, end);
    if (!plan) co_return std::unexpected(plan_rejected(plan.error()));
    co_return co_await export_plan(std::move(state), std::move(runtime), std::move(*plan), std::move(output),
                                   kAiStudioTrimLabel);
}

Result<std::vector<std::pair<double, double>>> compute_boundaries(double duration, double segment, double overlap) {
    const bool valid = std::isfinite(duration) && duration >= 3 && std::isfinite(segment) && segment >= 3 &&
                       segment <= 10 && std::isfinite(overlap) && overlap >= 0 && overlap < segment;
    if (!valid) return std::unexpected(TavikError::edit_rejected("invalid V2V segmentation parameters"));
    if (duration <= 10) return std::vector<std::pair<double, double>>{{0.0, duration}};
    const double count = std::ceil((duration - overlap) / (segment - overlap));
    if (!std::isfinite(count) || count > 10000) {
        return std::unexpected(TavikError::edit_rejected("V2V split exceeds the 10000-segment limit"));
    }
    const auto n = std::max<std::size_t>(static_cast<std::size_t>(count), 2);
    // Each overlap is covered twice; every later segment keeps 3 s back so
    // that none comes out shorter and the last ends at the duration.
    double remaining = duration + overlap * double(n - 1);
    double start = 0;
    std::vector<std::pair<double, double>> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t later = n - 1 - k;
        if (later == 0) {
            out.emplace_back(start, duration);
            break;
        }
        const double length = std::min(remaining - 3.0 * double(later), segment);
        const double end = start + length;
        out.emplace_back(start, end);
        remaining -= length;
        start = end - overlap;
    }
    return out;
}

runtime::Task<Result<void>> validate_output_file(fs::path path) {
    co_return co_await runtime::spawn_blocking([&path]() -> Result<void> {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (ec) return std::unexpected(TavikError::io("V2V output file is missing: " + ec.message()));
        if (size == 0) return std::unexpected(TavikError::io("Output file is empty: " + path.string()));
        return {};
    });
}

runtime::Task<void> cleanup_session_dir(fs::path path) {
    const std::error_code failed = co_await runtime::spawn_blocking([&path] {
        std::error_code ec;
        fs::remove_all(path, ec);
        return ec;
    });
    if (failed) {
        log::warn(kLogTarget, "failed to clean V2V session directory",
                  {{"dir", path.string()}, {"error", failed.message()}});
    }
}

Result<std::pair<std::uint32_t, std::uint32_t>> v2v_frame_dimensions(const types::MediaItem& item, std::uint32_t mode,
                                                                     std::uint32_t max_side, double time_secs) {
    const types::MediaInfo& info = item.media_info;
    if (info.width == 0 || info.height == 0) {
        return std::unexpected(plan_rejected(MltV2vPlanError::NoVideoStream{item.file_name}));
    }
    if (!std::isfinite(time_secs) || time_secs < 0 || time_secs > info.duration) {
        return std::unexpected(TavikError::edit_rejected("V2V frame time " + json::display_float(time_secs) +
                                                         " is outside source duration " +
                                                         json::display_float(info.duration)));
    }
    if (mode != 1) return std::pair{info.width, info.height};
    if (max_side == 0 || max_side > 2048) return std::unexpected(TavikError::edit_rejected("invalid V2V frame size"));
    const double aspect =
        std::isfinite(info.pixel_aspect_ratio) && info.pixel_aspect_ratio > 0 ? info.pixel_aspect_ratio : 1.0;
    const double display_width = aspect * double(info.width);
    if (!std::isfinite(display_width) || display_width <= 0) {
        return std::unexpected(TavikError::edit_rejected("invalid V2V frame geometry"));
    }
    const auto fitted =
        utils::media_geometry::fit_square_pixel_dimensions(info.width, info.height, max_side, max_side, aspect);
    if (!fitted) return std::unexpected(TavikError::edit_rejected("invalid V2V frame geometry"));
    return std::pair{fitted->width, fitted->height};
}

void sweep_stale_entries(const fs::path& root, fs::file_time_type cutoff) {
    auto sweep = [cutoff](const fs::path& folder, bool keep_stills) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path entry = it->path();
            if (keep_stills && entry.filename() == "stills") continue;
            std::error_code stat;
            const auto written = fs::symlink_status(entry, stat).type() == fs::file_type::not_found
                                     ? cutoff
                                     : fs::last_write_time(entry, stat);
            if (stat || written >= cutoff) continue;
            std::error_code ignored;
            fs::remove_all(entry, ignored);
        }
    };
    sweep(root, true);
    sweep(root / "stills", false);
}

Result<fs::path> v2v_temp_root() {
    auto cache = utils::cache_dir();
    if (!cache) return std::unexpected(std::move(cache.error()));
    auto root = utils::ensure_private_dir(*cache / "tavik-v2v");
    if (!root) return std::unexpected(std::move(root.error()));
    // Nothing else cleans this folder: what an earlier process left behind
    // goes once its age shows it is no longer in use.
    static std::once_flag swept;
    std::call_once(swept, [&root] {
        sweep_stale_entries(*root, fs::file_time_type::clock::now() - std::chrono::hours(24 * 3));
    });
    return root;
}

Result<fs::path> still_temp_dir() {
    auto root = v2v_temp_root();
    if (!root) return std::unexpected(std::move(root.error()));
    return *root / "stills";
}

Result<fs::path> new_session_dir() {
    auto root = v2v_temp_root();
    if (!root) return std::unexpected(std::move(root.error()));
    return *root / utils::Uuid::v4().to_string();
}

}  // namespace tavik::commands::v2v_mlt
