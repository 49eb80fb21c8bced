#include "agent/tools/critique.hpp"

#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "agent/tools/critique_plan.hpp"
#include "agent/tools/export_stops.hpp"
#include "agent/tools/graphic_lurches_sequence.hpp"
#include "agent/tools/look_shots.hpp"
#include "agent/tools/reference_motion.hpp"
#include "agent/tools/tools_graphics_match.hpp"
#include "agent/tools/tools_graphics_preview.hpp"
#include "agent/tools/unwatched_changes.hpp"
#include "agent/tools/watch_prior.hpp"
#include "local_agent/runtime_state.hpp"
#include "persistence/active_root.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/transfer.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::commands::agent_tools::critique {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string_view kMatchNote =
    "The whole cut, every frame 0.1 s apart, against the reference at the same second, as luma on the 96 px scan "
    "grid in 8 px cells: diff is the most different cell (0 the same, 100 black against white) and where is that "
    "part of the frame. Worst first: look_at_sequence with reference set at each time, fix what differs, then "
    "watch_timeline again until no moment stands far above the rest.";

namespace {

constexpr std::string_view kStopsNote =
    "Measured every frame here, in source seconds: it {} while the reference moves. A viewer sees playback stop at "
    "each, and the score above does not count them; the last picture shows the longest, the reference on the left.";
constexpr std::string_view kLurchNote = "Measured in the graphics' own tweens, in source seconds: {}. {}.";
constexpr std::string_view kLurchAdvice =
    "Each eases a move to rest and the next tween sets off at speed the same way at once: the move dies and jerks "
    "on, which a viewer reads as lag. Make the two one move (one tween, one ease), or hand the speed over (the "
    "first ends moving: ease none)";
constexpr std::string_view kUnwatchedNote =
    "Changed since a critique last watched them, outside this window: {}. A still cannot judge a change: watch "
    "them against the reference.";

std::string critique_dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string one_decimal(double value) { return fmt::format("{:.1f}", value); }
std::string critique_two_decimals(double value) { return fmt::format("{:.2f}", value); }

tools_graphics_match::LumaFrames frames_of(const look_shots::Scan& scan) {
    tools_graphics_match::LumaFrames frames{scan.width, scan.height, {}};
    frames.maps.reserve(scan.luma.size());
    for (const std::string& map : scan.luma) frames.maps.emplace_back(map.begin(), map.end());
    return frames;
}

// The cut match: both files scanned (a held scan is used as it is), then
// compared at the same seconds.
runtime::Task<Json> cut_match(const watch_tool::WatchEnv& env, const types::MediaItem& cut,
                              const types::MediaItem& reference) {
    const Json unscanned{{"error", std::string(kUnscanned)}};
    std::shared_ptr<const mlt::MltRuntime> engine =
        env.app != nullptr ? env.app->managed().get<mlt::MltRuntime>() : nullptr;
    if (!engine) co_return unscanned;
    auto scanning_reference =
        look_shots::scan_unless_held(engine, reference.file_path, reference.media_info.duration);
    co_await std::move(scanning_reference);
    auto scanning_cut = look_shots::scan_unless_held(engine, cut.file_path, cut.media_info.duration);
    co_await std::move(scanning_cut);
    const std::optional<look_shots::Scan> reference_scan = look_shots::scanned(reference.file_path);
    const std::optional<look_shots::Scan> cut_scan = look_shots::scanned(cut.file_path);
    if (!reference_scan || !cut_scan) co_return unscanned;
    std::optional<Json> match = tools_graphics_match::reference_match(frames_of(*reference_scan), frames_of(*cut_scan), 0);
    if (!match || !match->is_object()) co_return unscanned;
    (*match)["note"] = std::string(kMatchNote);
    if (auto length = length_text(cut.media_info.duration, reference.media_info.duration)) {
        (*match)["length"] = std::move(*length);
    }
    co_return std::move(*match);
}

runtime::Task<fs::path> project_root(const watch_tool::WatchEnv& env) {
    if (!env.state) co_return fs::path();
    auto reading = project::media_actions::active_project_root(*env.state);
    std::optional<std::string> root = co_await std::move(reading);
    co_return root ? fs::path(*root) : fs::path();
}

}  // namespace

// The stops check beside the reference, reached through the two files
// (their spans, the cut's luma from its start to the window's end, the
// reference's held scan, stills taken on a blocking worker).
runtime::Task<std::optional<std::pair<Json, std::vector<std::uint8_t>>>> stops_beside(
    const watch_tool::WatchEnv& env, StopSide cut, StopSide reference, double start, double end) {
    platform::AppHandle* app = env.app;
    std::shared_ptr<const mlt::MltRuntime> engine = app != nullptr ? app->managed().get<mlt::MltRuntime>() : nullptr;
    if (!engine) co_return std::nullopt;
    export_stops::BesideSources sources;
    sources.span = [cut, reference](const std::string& id) -> std::optional<export_stops::SideSpan> {
        const StopSide& side = id == cut.path ? cut : reference;
        if (id != side.path) return std::nullopt;
        std::optional<double> fps;
        if (std::isfinite(side.fps) && side.fps > 0) fps = side.fps;
        return export_stops::SideSpan{side.duration, fps};
    };
    sources.media_luma = [app](std::string id, double window_secs,
                               double rate) -> runtime::Task<std::optional<std::vector<std::string>>> {
        const double whole = std::round(rate);
        if (!(whole >= 1) || whole > 1000) co_return std::nullopt;
        auto reading = look_shots::read_luma(*app, std::move(id), window_secs, static_cast<std::uint32_t>(whole));
        std::optional<look_shots::Scan> scan = co_await std::move(reading);
        if (!scan) co_return std::nullopt;
        co_return std::move(scan->luma);
    };
    sources.reference_scan = [](std::string id) -> runtime::Task<std::optional<look_shots::Scan>> {
        co_return look_shots::scanned(id);
    };
    sources.still = [engine](std::string id,
                             double t) -> runtime::Task<std::optional<html_composition_frames::RgbaPicture>> {
        auto taking = runtime::spawn_blocking([engine, id = std::move(id), t]()
                                                  -> std::optional<html_composition_frames::RgbaPicture> {
            auto film = critique_plan::Film::open(*engine, id);
            if (!film) return std::nullopt;
            auto frame = film->frame(t);
            if (!frame) return std::nullopt;
            return html_composition_frames::RgbaPicture{std::move(frame->rgba), frame->width, frame->height};
        });
        std::optional<html_composition_frames::RgbaPicture> still = co_await std::move(taking);
        co_return still;
    };
    export_stops::BesideInputs inputs{reference.path, cut.path, start, end, cut.duration};
    auto checking = export_stops::beside(std::move(sources), std::move(inputs));
    auto found = co_await std::move(checking);
    co_return found;
}

namespace {

void remove_renders(const watch_tool::ProxyFiles& files) {
    std::error_code ignored;
    fs::remove(files.window, ignored);
    if (files.reference) fs::remove(*files.reference, ignored);
}

// The judging route: both renders stay on disk through the rounds (the
// questions are answered from their frames) and go once the rounds end.
runtime::Task<watch_tool::Answer> judged_watch(const watch_tool::WatchEnv& env, watch_tool::ProxyFiles files,
                                               std::string file_name, watch_tool::WatchSpec spec,
                                               local_agent::LocalProvider provider) {
    std::shared_ptr<server::TavikServerClient> client =
        env.app != nullptr ? env.app->managed().get<server::TavikServerClient>() : nullptr;
    if (!client || !files.reference) {
        remove_renders(files);
        co_return std::unexpected(std::string("the window was not uploaded: no product server client"));
    }
    auto uploading_reference = server::upload_file_keyed(*client, *files.reference);
    auto reference_answer = co_await std::move(uploading_reference);
    auto uploading_window = server::upload_file_keyed(*client, files.window);
    auto window_answer = co_await std::move(uploading_window);
    if (!window_answer) {
        remove_renders(files);
        co_return std::unexpected("the window was not uploaded: " + window_answer.error().to_string());
    }
    if (!reference_answer) {
        remove_renders(files);
        co_return std::unexpected("the reference was not uploaded: " + reference_answer.error().to_string());
    }
    Json request = watch_tool::watch_request(window_answer->url, file_name, spec, reference_answer->url);
    auto judging = critique_plan::judged(env, std::move(request), provider, *files.reference, files.window,
                                         watch_tool::kWatchLimitWithReference);
    watch_tool::Answer answer = co_await std::move(judging);
    remove_renders(files);
    co_return answer;
}

// One look at the window with the reference beside: renders at 33 ms and
// at most 640 px, then a single ask or, for a local agent, the rounds.
runtime::Task<watch_tool::Look> critique_look(const watch_tool::WatchEnv& env, types::MediaItem cut,
                                              types::MediaItem reference, double start, double end, Json measured) {
    const watch_tool::LookPlan plan = watch_tool::plan_look(start, end, watch_tool::WatchMode::plain, true);
    watch_tool::Look look{plan.snapped_start, plan.snapped_end, watch_tool::Answer()};
    watch_tool::ProxyRequest request{std::pair{start, end}, plan.size_limit, plan.step_ms, plan.audio, plan.quality};
    const std::string file_name = cut.file_name;
    const std::optional<local_agent::LocalProvider> provider = local_agent::active_tool_provider();
    auto rendering = watch_tool::proxies(env, request, std::move(cut), std::move(reference));
    auto files = co_await std::move(rendering);
    if (!files) {
        look.answer = std::unexpected(std::move(files.error()));
        co_return look;
    }
    watch_tool::WatchSpec spec{std::string(), plan.snapped_end - plan.snapped_start, 10, std::move(measured),
                               watch_tool::WatchMode::plain, false};
    if (provider) {
        auto judging = judged_watch(env, std::move(*files), file_name, std::move(spec), *provider);
        look.answer = co_await std::move(judging);
    } else {
        auto watching = watch_tool::watched(env, files->reference, files->window, file_name, std::move(spec));
        look.answer = co_await std::move(watching);
    }
    co_return look;
}

}  // namespace

std::string under_verdict(std::string_view verdict, std::string_view note) {
    const std::size_t feed = verdict.find('\n');
    if (feed == std::string_view::npos) return std::string(verdict) + "\n" + std::string(note);
    return std::string(verdict.substr(0, feed)) + "\n" + std::string(note) + "\n" +
           std::string(verdict.substr(feed + 1));
}

std::optional<std::string> length_text(double cut, double reference) {
    if (!std::isfinite(cut) || !std::isfinite(reference)) return std::nullopt;
    if (reference - cut > 0.1) {
        return fmt::format("the cut ends at {} s and the reference runs to {} s: its last {} s are missing",
                           one_decimal(cut), one_decimal(reference), one_decimal(reference - cut));
    }
    if (cut - reference > 0.1) {
        return fmt::format("the cut runs to {} s, past the reference's end at {} s", one_decimal(cut),
                           one_decimal(reference));
    }
    return std::nullopt;
}

Json with_notes(Json critique, const Notes& notes) {
    if (!critique.is_string()) return critique;
    std::string text = critique.get<std::string>();
    if (notes.stops) text = under_verdict(text, fmt::format(fmt::runtime(kStopsNote), *notes.stops));
    if (notes.lurches) text = under_verdict(text, fmt::format(fmt::runtime(kLurchNote), *notes.lurches, kLurchAdvice));
    if (notes.unwatched) text = under_verdict(text, fmt::format(fmt::runtime(kUnwatchedNote), *notes.unwatched));
    return Json(std::move(text));
}

runtime::Task<std::string> critique(watch_tool::WatchEnv env, Json base, types::MediaItem cut,
                                    types::MediaItem reference, double start, double end) {
    Json result = base.is_object() ? std::move(base) : Json::object();
    auto matching = cut_match(env, cut, reference);
    result["reference_match"] = co_await std::move(matching);

    auto rooting = project_root(env);
    const fs::path root = co_await std::move(rooting);
    const std::string reference_id = reference.id.to_string();

    Json measured{{"prior_flaws", watch_prior::prior(root, reference_id, start, end)},
                  {"signatures", watch_prior::moments(root, reference_id, start, end)}};
    reference_motion::watch_unless_watched(env, reference.file_path, reference.media_info.duration);
    if (auto beats = reference_motion::beats_over(reference.file_path, start, end, start)) {
        measured["reference_motion"] = beats->text;
    }

    const std::string cut_path = cut.file_path;
    const std::string reference_path = reference.file_path;
    const std::string reference_name = reference.file_name;
    const StopSide cut_side{cut.file_path, cut.media_info.duration, cut.media_info.fps};
    const StopSide reference_side{reference.file_path, reference.media_info.duration, reference.media_info.fps};
    auto looking = critique_look(env, std::move(cut), std::move(reference), start, end, std::move(measured));
    watch_tool::Look look = co_await std::move(looking);
    result["window"] = watch_tool::window_json(look.start, look.end);

    if (look.answer) {
        const Json& answer = *look.answer;
        const bool is_object = answer.is_object();
        if (is_object && answer.contains("flaws") && answer.at("flaws").is_array()) {
            watch_prior::remember(root, reference_id, answer.at("flaws"), start, end);
        }
        if (is_object && answer.contains("signatures") && answer.at("signatures").is_array()) {
            watch_prior::remember_moments(root, reference_id, answer.at("signatures"), start, end);
        }
        result["reference"] = reference_name;
        result["clock"] = "times in critique count from the window start: add " + critique_two_decimals(look.start) +
                          " s for source time";
        Notes notes;
        const bool told = is_object && answer.contains("critique") && answer.at("critique").is_string();
        auto checking_stops = stops_beside(env, cut_side, reference_side, start, end);
        auto stood = co_await std::move(checking_stops);
        if (stood) {
            const Json& record = stood->first;
            if (told && record.is_object() && record.contains("text") && record.at("text").is_string()) {
                notes.stops = record.at("text").get<std::string>();
            }
            const std::string id = tools_graphics_preview::keep_preview_png(std::move(stood->second));
            result["frames"] = Json::array({Json{{"label", "where it stands still"}, {"local_image_id", id}}});
        }
        if (env.state) {
            auto checking_lurches = graphic_lurches::on_sequence(*env.state, cut_side.duration, start, end);
            notes.lurches = co_await std::move(checking_lurches);
        }
        auto asking_unwatched = unwatched_changes::unwatched(root, cut_path, start, end);
        notes.unwatched = co_await std::move(asking_unwatched);
        unwatched_changes::watched_in(root, unwatched_changes::WatchedWindow{cut_path, {start, end}});
        const Json verdict = is_object && answer.contains("critique") ? answer.at("critique") : Json(nullptr);
        result["critique"] = with_notes(verdict, notes);
    } else {
        result["watch_error"] = look.answer.error();
    }
    reference_motion::attach(result, reference_path, start, end);
    co_return critique_dump(result);
}

void join() {
    watch_tool::join_critique([](watch_tool::WatchEnv env, Json base, types::MediaItem cut,
                                 types::MediaItem reference, double start, double end) {
        return critique(std::move(env), std::move(base), std::move(cut), std::move(reference), start, end);
    });
}

}  // namespace tavik::commands::agent_tools::critique
