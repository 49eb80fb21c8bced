#include "agent/tools/tools_graphics_preview_tool.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "agent/tools/args_reading.hpp"
#include "agent/tools/look_shots.hpp"
#include "agent/tools/look_target.hpp"
#include "agent/tools/reference_motion.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools_graphics_layout.hpp"
#include "agent/tools/tools_graphics_match.hpp"
#include "agent/tools/tools_graphics_motion.hpp"
#include "agent/tools/tools_graphics_opening.hpp"
#include "agent/tools/watch_tool.hpp"
#include "ai_studio/studio_image.hpp"
#include "commands/v2v_frames.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/images.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/project.hpp"
#include "utils/exception_text.hpp"
#include "utils/utf8.hpp"
#include "utils/read_file.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::tools_graphics_preview {

namespace {

using Json = nlohmann::json;
using tools_graphics_motion::Span;

constexpr std::string_view kGraphicCodec = "html-composition";

TavikError preview_rejected(std::string message) {
    return TavikError(error_kind::AgentToolRejected{std::move(message)});
}

// What the bin says of the graphic, and the reference chosen with it.
struct PreviewItem {
    std::string file_path;
    double duration = 0;
    ReferenceChoice choice;
};

// A still reference's file decoded as RGBA. Blocking.
Result<Picture> preview_decode_still(const std::string& path) {
    auto bytes = utils::read_file_bytes(std::filesystem::path(path), ai_studio::kMaxImageFileBytes);
    if (!bytes) return std::unexpected(TavikError::internal("reference still: " + bytes.error().to_string()));
    auto image = ai_studio::decode_image(ai_studio::byte_span(*bytes), ai_studio::kStudioDecodeLimits);
    if (!image) return std::unexpected(TavikError::internal("reference still: " + image.error()));
    return Picture{std::move(image->rgba), image->width, image->height};
}

runtime::Task<Result<Picture>> preview_read_still(std::string path) {
    std::expected<Result<Picture>, std::string> read = std::unexpected(std::string());
    try {
        auto reading = runtime::spawn_blocking([path = std::move(path)]() { return preview_decode_still(path); });
        Result<Picture> decoded = co_await std::move(reading);
        read = std::move(decoded);
    } catch (...) {
        read = std::unexpected(utils::exception_text(std::current_exception(), "unknown failure"));
    }
    if (!read) co_return std::unexpected(TavikError::internal("reference still worker: " + read.error()));
    co_return std::move(*read);
}

// Runs blocking work, a dead worker told as "{what}: {why}".
template <typename F>
runtime::Task<Result<std::invoke_result_t<F>>> preview_on_worker(F work, std::string what) {
    using R = std::invoke_result_t<F>;
    std::expected<R, std::string> done = std::unexpected(std::string());
    try {
        auto working = runtime::spawn_blocking(std::move(work));
        R value = co_await std::move(working);
        done = std::move(value);
    } catch (...) {
        done = std::unexpected(utils::exception_text(std::current_exception(), "unknown failure"));
    }
    if (!done) co_return std::unexpected(TavikError::internal(what + ": " + done.error()));
    co_return std::move(*done);
}

tools_graphics_match::LumaFrames preview_scan_frames(const look_shots::Scan& scan) {
    tools_graphics_match::LumaFrames frames{scan.width, scan.height, {}};
    frames.maps.reserve(scan.luma.size());
    for (const std::string& map : scan.luma) frames.maps.emplace_back(map.begin(), map.end());
    return frames;
}

Json preview_reference_name(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.empty()) return nullptr;
    return utils::lossy_utf8(name);
}

// The graphic's own frame at composition time 0, as the engine drew it: the
// opening check measures it over flat backdrops, not over the checkerboard
// the model is shown.
std::expected<HtmlFrame, std::string> preview_opening_frame(const RenderAt& render) {
    auto frame = html_composition_frames::required_frame(0.0, [&] { return render(0.0); });
    if (!frame) return std::unexpected(std::move(frame.error()));
    if (frame->pixels.size() < std::size_t{frame->width} * frame->height * 4) {
        return std::unexpected(std::string("unreadable opening frame at composition time 0 s"));
    }
    return std::move(*frame);
}

// The layout list of the page checks, and the graphic's motion samples.
struct PreviewAudit {
    std::optional<std::vector<Json>> layout;
    std::expected<tools_graphics_motion::MotionSamples, std::string> scores;
};

}  // namespace

double clamp_reference(double seconds, const std::optional<ReferenceSpan>& span) {
    if (!span || !(span->duration > 0)) return seconds;
    const double step = span->fps && *span->fps > 0 ? 1.0 / *span->fps : 0.001;
    return std::min(seconds, std::max(span->duration - step, 0.0));
}

std::vector<Span> graphic_holds(std::span<const double> steps, double duration) {
    std::vector<Span> holds;
    const std::size_t n = steps.size();
    const auto held = [&](std::size_t i) { return i + 1 < n && steps[i + 1] < kHoldStep; };
    std::size_t i = 0;
    while (i < n) {
        if (!held(i)) {
            ++i;
            continue;
        }
        const std::size_t a = i;
        while (i < n && held(i)) ++i;
        // Frame i (or the end) ended the run; the run's last held frame is i − 1
        // and the frame ending it i.
        const std::size_t b = std::min(i, n - 1);
        const double start = double(a) / kHoldRate;
        const double end = b == n - 1 ? duration : double(b + 1) / kHoldRate;
        if (end - start >= kShortestHold) holds.emplace_back(start, end);
    }
    return holds;
}

runtime::Task<Result<ReferenceSource>> reference_source(platform::AppHandle* app,
                                                        std::shared_ptr<state::app::AppState> state,
                                                        std::string text) {
    std::string trimmed(executor::trim_args(text));
    look_target::LookEnv env{app, std::move(state), {}};
    auto resolving = look_target::resolve_look_target(std::move(env), trimmed);
    Result<look_target::LookResolution> resolution = co_await std::move(resolving);
    if (!resolution) co_return std::unexpected(std::move(resolution.error()));
    if (const auto* refusal = std::get_if<look_target::LookRefusal>(&*resolution)) {
        co_return std::unexpected(preview_rejected(refusal->message));
    }
    const look_target::LookTarget& target = std::get<look_target::LookTarget>(*resolution);
    if (target.kind == types::MediaKindValue::Image) co_return ReferenceSource{utils::lossy_utf8(target.path), true};
    if (target.kind == types::MediaKindValue::Video) co_return ReferenceSource{utils::lossy_utf8(target.path), false};
    co_return std::unexpected(preview_rejected("reference " + target.label + " is not a video or a still"));
}

runtime::Task<Result<Picture>> reference_still(std::string path, double at_sec, platform::AppHandle* app,
                                               std::shared_ptr<state::app::AppState> state) {
    std::shared_ptr<state::ProjectSession> session;
    if (app != nullptr && state) session = state::session_of(app->managed(), *state);
    if (!session) co_return std::unexpected(preview_rejected(std::string(kPreviewLostSession)));
    auto engine = app->managed().get<mlt::MltRuntime>();
    auto thumbnails = app->managed().get<mlt_engine::session::MltThumbnailSessionManager>();
    if (!engine || !thumbnails) co_return std::unexpected(TavikError::internal("reference still: no render engine"));
    auto extracting = v2v::extract_frame_to_temp(std::move(session), std::move(engine), std::move(thumbnails),
                                                 std::move(path), at_sec);
    Result<std::string> frame = co_await std::move(extracting);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto reading = preview_read_still(std::move(*frame));
    Result<Picture> picture = co_await std::move(reading);
    co_return picture;
}

runtime::Task<Result<Picture>> reference_picture(PreviewReference reference, double at_sec, platform::AppHandle* app,
                                                 std::shared_ptr<state::app::AppState> state) {
    if (reference.is_still) {
        auto reading = preview_read_still(std::move(reference.path));
        Result<Picture> picture = co_await std::move(reading);
        co_return picture;
    }
    auto extracting = reference_still(std::move(reference.path), at_sec, app, std::move(state));
    Result<Picture> picture = co_await std::move(extracting);
    co_return picture;
}

runtime::Task<Result<std::string>> preview_graphic(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                                   PreviewGraphicArgs args) {
    // 1–2. The graphic, and the reference chosen while the project is held.
    const std::optional<utils::Uuid> media_id = utils::Uuid::parse(args.media_id);
    if (!media_id) co_return std::unexpected(preview_rejected("invalid media_id: " + args.media_id));
    if (!state) co_return std::unexpected(preview_rejected(std::string(kPreviewLostSession)));
    std::optional<PreviewItem> found;
    {
        auto reading = state->project.project.read();
        auto project = co_await std::move(reading);
        for (const types::MediaItem& item : project->media_items) {
            if (item.id != *media_id) continue;
            if (item.media_info.codec_video == kGraphicCodec) {
                found = PreviewItem{item.file_path, item.media_info.duration,
                                    chosen_reference(args.reference, args.reference_start_sec, project->media_items)};
            }
            break;
        }
    }
    if (!found) co_return std::unexpected(preview_rejected(args.media_id + " is not a graphic in the media bin"));
    const double d = found->duration;
    const std::filesystem::path document(found->file_path);

    // 3–4. The reference in force, its span, and its scan and watch.
    std::optional<PreviewReference> reference;
    if (const auto* explicit_reference = std::get_if<ExplicitReference>(&found->choice)) {
        auto resolving = reference_source(app, state, explicit_reference->reference);
        Result<ReferenceSource> source = co_await std::move(resolving);
        if (!source) co_return std::unexpected(std::move(source.error()));
        const double start = explicit_reference->start_sec > 0 ? explicit_reference->start_sec : 0.0;
        reference = PreviewReference{std::move(source->path), source->is_still, start, std::nullopt};
    } else if (const auto* studied_one = std::get_if<StudiedReference>(&found->choice)) {
        reference = PreviewReference{studied_one->path, false, std::max(studied_one->time, 0.0), std::nullopt};
    }
    if (reference && !reference->is_still) {
        auto spanning = reference_span(*state, reference->path);
        reference->span = co_await std::move(spanning);
        if (reference->span && app != nullptr) {
            auto scanning = look_shots::scan_unless_scanned(*app, reference->path, reference->span->duration);
            co_await std::move(scanning);
            const watch_tool::WatchEnv env{app, state, watch_tool::watch_clock(), {}};
            reference_motion::watch_unless_watched(env, reference->path, reference->span->duration);
        }
    }

    // 5–6. The moments, rendered on one worker.
    const std::vector<double> times = moments(args.times, d);
    const RenderAt render = [document](double seconds) {
        return html_composition_frames::render_placed_result(document, std::nullopt, seconds);
    };
    auto rendering = preview_on_worker([render, times]() { return preview_frames(times, render); }, "preview worker");
    Result<std::expected<std::vector<std::pair<double, HtmlFrame>>, std::string>> rendered =
        co_await std::move(rendering);
    if (!rendered) co_return std::unexpected(std::move(rendered.error()));
    if (!*rendered) co_return std::unexpected(preview_rejected(std::move(rendered->error())));
    std::vector<std::pair<double, HtmlFrame>> frames = std::move(**rendered);

    // 7. One picture and one entry per moment.
    Json entries = Json::array();
    std::vector<std::vector<std::uint8_t>> pictures;
    std::optional<Picture> still_picture;
    if (!reference) {
        for (const std::pair<double, HtmlFrame>& rendered_moment : frames) {
            const double moment = rendered_moment.first;
            const HtmlFrame& frame = rendered_moment.second;
            const std::vector<std::uint8_t> checked = html_composition_frames::over_checkerboard(frame);
            auto png = html_composition_frames::fitted_png(frame.width, frame.height, checked, kPreviewWidth,
                                                           kPreviewHeight);
            if (!png) co_return std::unexpected(preview_rejected("the preview could not be encoded"));
            pictures.push_back(std::move(*png));
            entries.push_back({{"time_sec", moment}});
        }
    } else {
        // A still is the same picture at every second: read it once.
        if (reference->is_still) {
            auto reading = reference_picture(*reference, 0.0, app, state);
            Result<Picture> read = co_await std::move(reading);
            if (!read) co_return std::unexpected(std::move(read.error()));
            still_picture = std::move(*read);
        }
        std::vector<std::pair<Picture, Picture>> sides;
        for (const std::pair<double, HtmlFrame>& rendered_moment : frames) {
            const double moment = rendered_moment.first;
            const HtmlFrame& frame = rendered_moment.second;
            const double raw = reference->start_sec + moment;
            const double at = clamp_reference(raw, reference->span);
            Result<Picture> left = still_picture ? Result<Picture>(*still_picture) : Result<Picture>(Picture{});
            if (!still_picture) {
                auto picturing = reference_picture(*reference, at, app, state);
                Result<Picture> picture = co_await std::move(picturing);
                left = std::move(picture);
            }
            if (!left) co_return std::unexpected(std::move(left.error()));
            std::optional<Picture> right = graphic_image(frame);
            if (!right) co_return std::unexpected(preview_rejected("unreadable frame"));
            sides.emplace_back(std::move(*left), std::move(*right));
            Json entry{{"time_sec", moment}, {"detail", "fine"}};
            if (!reference->is_still) {
                entry["reference_sec"] = at;
                if (at != raw) entry["reference_ended"] = true;
            }
            entries.push_back(std::move(entry));
        }
        for (const Picture& sheet : pairs(sides)) {
            auto jpeg = encode_jpeg(sheet);
            if (!jpeg) co_return std::unexpected(preview_rejected("the preview could not be encoded"));
            pictures.push_back(std::move(*jpeg));
        }
    }
    for (std::size_t i = 0; i < pictures.size() && i < entries.size(); ++i) {
        entries[i]["local_image_id"] = keep_preview_png(std::move(pictures[i]));
    }

    // 8. The opening check: the graphic at time 0 against the reference at
    // the aligned second; a reference picture that cannot be made skips it.
    std::optional<Json> opening_issue;
    if (reference) {
        auto opening_render = preview_on_worker([render]() { return preview_opening_frame(render); },
                                                "opening preview worker");
        Result<std::expected<HtmlFrame, std::string>> opened = co_await std::move(opening_render);
        if (!opened) co_return std::unexpected(std::move(opened.error()));
        if (!*opened) co_return std::unexpected(preview_rejected(std::move(opened->error())));
        const double x = clamp_reference(reference->start_sec, reference->span);
        if (still_picture) {
            opening_issue = tools_graphics_opening::opening_frame(*still_picture, **opened, x);
        } else {
            auto picturing = reference_picture(*reference, x, app, state);
            Result<Picture> beside = co_await std::move(picturing);
            if (beside) opening_issue = tools_graphics_opening::opening_frame(*beside, **opened, x);
        }
    }

    // 9. The page checks and the motion scores on one worker.
    auto auditing = preview_on_worker(
        [document, render, d]() {
            return PreviewAudit{tools_graphics_layout::layout_issues(document, d),
                                tools_graphics_motion::graphic_scores(render, 3, d)};
        },
        "preview audit worker");
    Result<PreviewAudit> audit = co_await std::move(auditing);
    if (!audit) co_return std::unexpected(std::move(audit.error()));
    if (!audit->scores) co_return std::unexpected(preview_rejected(std::move(audit->scores.error())));
    const tools_graphics_motion::MotionSamples& samples = *audit->scores;

    // 10–12. The result, the match against the reference and the motion.
    Json result{{"media_id", args.media_id}, {"duration_sec", d}, {"frames", std::move(entries)}};
    std::optional<std::uint32_t> reference_pct;
    std::vector<Json> issues;
    if (audit->layout) issues = std::move(*audit->layout);
    std::optional<Json> stop_issue;
    if (reference && !reference->is_still) {
        const std::filesystem::path reference_file(reference->path);
        reference_pct = look_shots::scanned_moving_pct(reference_file, reference->start_sec, reference->start_sec + d);
        const std::optional<look_shots::Scan> scan = look_shots::scanned(reference_file);
        std::optional<Json> match;
        std::optional<tools_graphics_motion::LumaFrames> reference_frames;
        if (scan) {
            reference_frames = preview_scan_frames(*scan);
            match = tools_graphics_match::reference_match(*reference_frames, samples.frames, reference->start_sec);
        }
        result["reference_match"] = match ? std::move(*match) : Json(std::string(kUnscannedReference));
        if (scan && !scan->scores.empty()) {
            const std::vector<double> steps = tools_graphics_motion::steps_of(samples.fine_frames);
            const std::vector<Span> holds = graphic_holds(steps, d);
            std::optional<double> span_length;
            if (reference->span) span_length = reference->span->duration;
            const double rate = reference->span && reference->span->fps ? *reference->span->fps : 0.0;
            const tools_graphics_motion::TimeMap map =
                tools_graphics_motion::reference_time_map(reference->start_sec, span_length, rate);
            stop_issue = tools_graphics_motion::stopped(holds, scan->scores, map, reference_frames, kHoldRate);
        }
    }
    std::optional<Json> held = tools_graphics_motion::motion(result, samples.scores, reference_pct, d);
    if (held) issues.push_back(std::move(*held));
    if (stop_issue) issues.push_back(std::move(*stop_issue));

    // 13–15. Issues in order: layout, motion, opening.
    if (opening_issue) issues.push_back(std::move(*opening_issue));
    if (reference) {
        result["reference"] = preview_reference_name(reference->path);
        result["pairs"] = std::string(reference->is_still ? kStillPairsNote : kVideoPairsNote);
        if (!reference->is_still) {
            const double from = clamp_reference(reference->start_sec, reference->span);
            const double to = clamp_reference(reference->start_sec + d, reference->span);
            reference_motion::attach(result, reference->path, from, to);
        }
    }
    const std::optional<std::vector<Json>> told =
        issues.empty() ? std::nullopt : std::optional<std::vector<Json>>(std::move(issues));
    tools_graphics_layout::attach(result, told);
    co_return result.dump();
}

runtime::Task<ToolOutcome> run_preview_graphic(ToolCall call) {
    auto read = json::from_text<PreviewGraphicArgs>(call.args);
    if (!read) {
        co_return ToolOutcome{tool_result::error_json("invalid args for preview_graphic: " + read.error().to_string()),
                              true};
    }
    auto previewing = preview_graphic(call.app, std::move(call.state), std::move(*read));
    Result<std::string> text = co_await std::move(previewing);
    if (!text) co_return ToolOutcome{tool_result::tool_error_json(text.error()), true};
    co_return ToolOutcome{std::move(*text), false};
}

}  // namespace tavik::commands::agent_tools::tools_graphics_preview
