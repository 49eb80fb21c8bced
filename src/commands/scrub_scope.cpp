#include "commands/scrub_scope.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "mlt_engine/frame/capture.hpp"
#include "mlt_engine/frame/compare.hpp"
#include "mlt_engine/frame/pregrade.hpp"
#include "mlt_engine/frame/presented.hpp"
#include "mlt_engine/frame/render.hpp"
#include "commands/perf.hpp"
#include "mlt_engine/program_priority.hpp"
#include "persistence/active_root.hpp"
#include "commands/scrub.hpp"
#include "preview/scrub/scrub_pixels.hpp"
#include "preview/scrub/scrub_response.hpp"
#include "preview/scrub/scrub_support.hpp"
#include "preview/scrub/scrub_scope_image.hpp"
#include "preview/scrub/scrub_scope_pixels.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/answer.hpp"
#include "ipc/bind.hpp"
#include "mlt_engine/frame_grid.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "state/app/app_state.hpp"
#include "utils/exception_text.hpp"
#include "utils/frame_rate.hpp"
#include "utils/json/json.hpp"
#include "utils/log_span.hpp"

namespace tavik::commands::scrub {

namespace {

namespace presented = mlt_frame::presented;
using Bytes = std::vector<std::uint8_t>;

// What the scope needs of the active sequence, read under the project lock.
struct ScopeSequence {
    utils::Uuid id;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool past_end = false;
    double frame_duration = 1.0 / 30.0;
};

bool is_past_end(const types::Sequence& sequence, double time_secs, std::uint32_t num, std::uint32_t den) {
    if (!std::isfinite(time_secs) || time_secs < 0 || num == 0 || den == 0) return false;
    auto frames = mlt_engine::sequence_duration_frames(sequence, num, den, true);
    std::uint64_t count = 0;
    if (frames) {
        count = *frames;
    } else if (frames.error().kind != mlt_engine::MltFrameLocationError::Kind::NoFrames) {
        return false;
    }
    return count == 0 || time_secs >= static_cast<double>(count) * den / num;
}

runtime::Task<Result<ScopeSequence>> read_scope_sequence(state::app::AppState& state, double time_secs) {
    auto project = co_await state.project.project.read();
    if (!project->active_sequence_id) {
        co_return std::unexpected(playback("program scope capture needs an active sequence"));
    }
    const utils::Uuid id = *project->active_sequence_id;
    for (const auto& sequence : project->sequences) {
        if (sequence.id != id) continue;
        const auto rate = utils::frame_rate::approximate_fps_to_rational(sequence.fps);
        ScopeSequence facts;
        facts.id = id;
        facts.width = sequence.width;
        facts.height = sequence.height;
        facts.past_end = is_past_end(sequence, time_secs, rate.numerator, rate.denominator);
        if (std::isfinite(sequence.fps) && sequence.fps > 0) facts.frame_duration = 1.0 / sequence.fps;
        co_return facts;
    }
    co_return std::unexpected(playback("program scope sequence " + id.to_string() + " not found"));
}

bool program_realtime() {
    using namespace program_priority;
    return PROGRAM_REALTIME_ACTIVE.load(std::memory_order_acquire) ||
           PROGRAM_PLAYBACK_INTENT_ACTIVE.load(std::memory_order_acquire) ||
           PROGRAM_PLAYBACK_LOOP_ACTIVE.load(std::memory_order_acquire);
}

struct ScopePicture {
    presented::PresentedPixels pixels;
    double time_secs = 0;
    const char* label = "scope_program.read";
};

// Rendered as the monitor is set up to show it; nothing is presented.
runtime::Task<Result<ScopePicture>> render_scope_picture(platform::AppHandle* app, const ScopeSequence& sequence,
                                                         std::uint64_t version, double time_secs, bool pre_grade) {
    const presented::ProgramView view = presented::program_view();
    if (sequence.past_end) {
        co_return ScopePicture{presented::PresentedBlank{sequence.width, sequence.height}, time_secs};
    }
    if (pre_grade || view.pre_grade) {
        mlt_frame::pregrade::note_live_pregrade_graph(mlt_frame::pregrade::pregrade_sequence_id(sequence.id));
        auto frame = co_await mlt_frame::render_mlt_frame_prepared(app, sequence.id, time_secs, false,
                                                                   &mlt_frame::pregrade::pregrade_input);
        if (!frame) co_return std::unexpected(std::move(frame.error()));
        co_return ScopePicture{presented::PresentedPicture{std::move(*frame)}, time_secs};
    }
    if (view.compare_split) {
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto pair = co_await mlt_frame::compare::render_mlt_compare_frames(app, sequence.id, time_secs, version,
                                                                           std::move(cancel), false);
        if (!pair) co_return std::unexpected(std::move(pair.error()));
        if (!*pair) co_return std::unexpected(playback("program compare scope frame is not ready"));
        co_return ScopePicture{presented::PresentedCompare{*view.compare_split, std::move((*pair)->effects_off),
                                                           std::move((*pair)->effects_on)},
                               time_secs};
    }
    auto frame = co_await mlt_frame::render_mlt_frame_prepared(
        app, sequence.id, time_secs, view.effects_enabled, [](mlt_frame::MltFrameInput input) { return input; });
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    co_return ScopePicture{presented::PresentedPicture{std::move(*frame)}, time_secs};
}

runtime::Task<Result<RgbaImage>> convert_on_pool(presented::PresentedPixels pixels, double scale) {
    auto work = [pixels = std::move(pixels), scale]() -> Result<RgbaImage> {
        try {
            return scope_rgba(pixels, scale);
        } catch (...) {
            return std::unexpected(playback("scope frame resize worker failed: " +
                                            utils::exception_text(std::current_exception(), "unknown failure")));
        }
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<ScopeImageRoots> scope_image_roots(state::app::AppState& state) {
    auto project = co_await state.project.project.read();
    ScopeImageRoots roots;
    if (auto folder = project::media_actions::project_root_of(*project)) roots.project_folder = *folder;
    for (const auto& item : project->media_items) {
        if (!item.file_path.empty()) roots.media_files.emplace_back(item.file_path);
    }
    co_return roots;
}

// ---- IPC bodies ----

runtime::Task<ipc::Answer> scrub_scope_av_frame_call(const ipc::IpcCall& call) {
    auto path = ipc::json_arg<std::string>(call, "path");
    if (!path) co_return ipc::message_failure(path.error().message);
    auto time_secs = ipc::json_arg<double>(call, "timeSecs");
    if (!time_secs) co_return ipc::message_failure(time_secs.error().message);
    auto scale = ipc::json_arg<double>(call, "scale");
    if (!scale) co_return ipc::message_failure(scale.error().message);
    auto pre_grade = ipc::optional_json_arg<bool>(call, "preGrade");
    if (!pre_grade) co_return ipc::message_failure(pre_grade.error().message);
    const bool pregrade = pre_grade->value_or(false);
    const log::Span span(log::Level::info, std::string(kScrubLogTarget), "scrub_scope_av_frame",
                         {{"_path", *path},
                          {"time_secs", fmt::format("{}", *time_secs)},
                          {"scale", fmt::format("{}", *scale)},
                          {"pre_grade", pregrade ? "true" : "false"}});
    auto bytes = co_await scrub_scope_av_frame_bytes(call.app, *time_secs, *scale, pregrade);
    if (!bytes) co_return ipc::error_failure(bytes.error());
    co_return ipc::bytes_answer(std::move(*bytes));
}

runtime::Task<ipc::Answer> scrub_scope_frame_call(const ipc::IpcCall& call) {
    auto id_text = ipc::json_arg<std::string>(call, "sequenceId");
    if (!id_text) co_return ipc::message_failure(id_text.error().message);
    auto time_secs = ipc::json_arg<double>(call, "timeSecs");
    if (!time_secs) co_return ipc::message_failure(time_secs.error().message);
    auto scale = ipc::json_arg<double>(call, "scale");
    if (!scale) co_return ipc::message_failure(scale.error().message);
    const std::optional<utils::Uuid> id = utils::Uuid::parse(*id_text);
    if (!id) {
        co_return ipc::error_failure(
            TavikError::edit_rejected("invalid sequence_id: " + json::detail::uuid_parse_error(*id_text)));
    }
    // An unset exact-or-draft preference takes no draft decoding.
    auto bytes = co_await scrub_frame_bytes(call.app, *id, *time_secs, *scale, false);
    if (!bytes) co_return ipc::error_failure(bytes.error());
    co_return ipc::bytes_answer(std::move(*bytes));
}

runtime::Task<ipc::Answer> decode_scope_image_frame_call(const ipc::IpcCall& call) {
    auto path = ipc::json_arg<std::string>(call, "path");
    if (!path) co_return ipc::message_failure(path.error().message);
    auto max_width = ipc::json_arg<std::uint32_t>(call, "maxWidth");
    if (!max_width) co_return ipc::message_failure(max_width.error().message);
    auto bytes = co_await decode_scope_image_frame_bytes(call.app, std::move(*path), *max_width);
    if (!bytes) co_return ipc::error_failure(bytes.error());
    co_return ipc::bytes_answer(std::move(*bytes));
}

}  // namespace

runtime::Task<Result<Bytes>> scrub_scope_av_frame_bytes(platform::AppHandle* app, double time_secs, double scale,
                                                        bool pre_grade) {
    const auto started = std::chrono::steady_clock::now();
    // The stamp keeps the Program monitor's GPU path reading back what it
    // presents, so a steadily polling scope is answered without renders.
    presented::stamp_scope_pull();
    std::shared_ptr<state::app::AppState> state = app ? mlt_frame::foreground_state(*app) : nullptr;
    if (!state) co_return std::unexpected(playback("program scope capture needs an active sequence"));
    auto sequence = co_await read_scope_sequence(*state, time_secs);
    if (!sequence) co_return std::unexpected(std::move(sequence.error()));
    const std::uint64_t version = state->cache.sequence_version();
    const bool realtime = program_realtime();
    const std::uint64_t surface_epoch = program_surface_epoch(app);

    ScopePicture picture;
    const presented::PresentedProgramQuery query{sequence->id,   version,   surface_epoch, time_secs,
                                                 sequence->frame_duration, pre_grade, realtime};
    if (auto hit = presented::presented_program_frame(query)) {
        picture = ScopePicture{std::move(hit->pixels), hit->time_secs, "scope_program.presented_read"};
    } else if (realtime) {
        co_return std::unexpected(playback("program scope capture is not ready while Program is realtime"));
    } else {
        auto rendered = co_await render_scope_picture(app, *sequence, version, time_secs, pre_grade);
        if (!rendered) co_return std::unexpected(std::move(rendered.error()));
        picture = std::move(*rendered);
    }

    auto image = co_await convert_on_pool(std::move(picture.pixels), scale);
    if (!image) co_return std::unexpected(std::move(image.error()));
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (state->session.perf_samples) perf::push_sample(*state->session.perf_samples, picture.label, elapsed);
    co_return frame_bytes(image->width, image->height, image->pixels, picture.time_secs);
}

runtime::Task<Result<Bytes>> decode_scope_image_frame_bytes(platform::AppHandle* app, std::string path,
                                                            std::uint32_t max_width) {
    std::shared_ptr<state::app::AppState> state = app ? mlt_frame::foreground_state(*app) : nullptr;
    ScopeImageRoots roots;
    if (state) roots = co_await scope_image_roots(*state);
    auto work = [path = std::move(path), roots = std::move(roots), max_width]() -> Result<Bytes> {
        try {
            auto allowed = confine_scope_image_path(path, roots);
            if (!allowed) return std::unexpected(std::move(allowed.error()));
            auto image = decode_scope_image(*allowed, max_width);
            if (!image) return std::unexpected(std::move(image.error()));
            return frame_bytes(image->width, image->height, image->pixels, 0.0);
        } catch (...) {
            return std::unexpected(playback("scope image decode task panicked: " +
                                            utils::exception_text(std::current_exception(), "unknown failure")));
        }
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

void set_program_scope_capture_enabled(const std::shared_ptr<::tavik::preview::MetalPreviewState>&, bool) {}

Result<void> register_scope_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::register_async_handler(dispatcher, "scrub_scope_av_frame", &scrub_scope_av_frame_call);
        !bound) {
        return bound;
    }
    if (auto bound = ipc::register_async_handler(dispatcher, "scrub_scope_frame", &scrub_scope_frame_call); !bound) {
        return bound;
    }
    if (auto bound =
            ipc::register_async_handler(dispatcher, "decode_scope_image_frame", &decode_scope_image_frame_call);
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "set_program_scope_capture_enabled", &set_program_scope_capture_enabled,
                             ipc::arg::state<::tavik::preview::MetalPreviewState>("metalState"),
                             ipc::arg::json<bool>("enabled"));
}

}  // namespace tavik::commands::scrub
