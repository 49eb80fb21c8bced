#include "agent/tools/watch_tool.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/args_reading.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "agent/tools/watch_editor.hpp"
#include "agent/tools/watch_tree.hpp"
#include "audio/audio_source.hpp"
#include "commands/describe_proxy.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/diagnostics/classification.hpp"
#include "platform/app_handle.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/sync.hpp"
#include "server/client.hpp"
#include "server/task_wait.hpp"
#include "server/tasks.hpp"
#include "server/transfer.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::watch_tool {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Permit = runtime::AsyncSemaphore::Permit;

namespace {

constexpr char kProxyOperation[] = "watchProxy";

// Bounds on what the watcher may hand the model: its answer is the
// server's output, read like any outside text.
constexpr std::size_t kMaxAnswerText = 16 * 1024;
constexpr std::size_t kMaxAnswerItems = 256;
constexpr int kMaxAnswerDepth = 16;

std::mutex& clock_lock() {
    static std::mutex lock;
    return lock;
}
std::optional<server::tasks::WaitClock>& clock_override() {
    static std::optional<server::tasks::WaitClock> clock;
    return clock;
}

std::mutex& critique_lock() {
    static std::mutex lock;
    return lock;
}
Critique& joined_critique() {
    static Critique critique;
    return critique;
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string two_decimals(double value) { return fmt::format("{:.2f}", value); }

// Halves away from zero.
double round_away(double value) { return std::round(value); }

std::optional<Json> bounded(const Json& value, int depth) {
    if (value.is_number_float()) {
        if (!std::isfinite(value.get<double>())) return std::nullopt;
        return value;
    }
    if (value.is_string()) return Json(cut_text(value.get_ref<const std::string&>(), kMaxAnswerText));
    if (value.is_array()) {
        if (depth >= kMaxAnswerDepth) return std::nullopt;
        Json out = Json::array();
        for (const Json& element : value) {
            if (out.size() >= kMaxAnswerItems) break;
            if (auto kept = bounded(element, depth + 1)) out.push_back(std::move(*kept));
        }
        return out;
    }
    if (value.is_object()) {
        if (depth >= kMaxAnswerDepth) return std::nullopt;
        Json out = Json::object();
        for (const auto& [key, element] : value.items()) {
            if (out.size() >= kMaxAnswerItems) break;
            if (auto kept = bounded(element, depth + 1)) out[cut_text(key, 256)] = std::move(*kept);
        }
        return out;
    }
    return value;
}

// Compiles and exports the plan on the calling (blocking) thread inside
// the window's MLT diagnostics.
std::expected<void, mlt::MltError> render_proxy(const mlt::MltRuntime& runtime,
                                                const mlt_engine::MltDiagnostics& diagnostics,
                                                const describe_proxy::ProxyPlan& plan, const fs::path& output) {
    const mlt_engine::MltActiveSession active = diagnostics.begin_active_session(mlt_engine::MltSessionKind::Proxy);
    mlt_engine::MltOperationObservation observation =
        diagnostics.begin_operation(mlt_engine::MltSessionKind::Proxy, kProxyOperation, false);
    std::expected<void, mlt::MltError> result;
    auto compiled = mlt::timeline::CompiledTimeline::compile(runtime, plan.spec);
    if (!compiled) {
        result = std::unexpected(std::move(compiled.error()));
    } else {
        result = compiled->export_to(output, plan.options);
    }
    mlt_engine::diagnostics::classification::finish_mlt_observation(observation, result);
    return result;
}

runtime::Task<void> queue_for_permit(std::shared_ptr<runtime::AsyncSemaphore> slots,
                                     runtime::OneShotSender<std::optional<Permit>> outcome) {
    Permit permit = co_await slots->acquire();
    // A caller that already gave up drops the permit here, which hands it on.
    outcome.send(std::optional<Permit>(std::move(permit)));
}

runtime::Task<void> run_out_wait(server::tasks::WaitClock clock, std::chrono::milliseconds wait,
                                 runtime::OneShotSender<std::optional<Permit>> outcome) {
    auto sleeping = clock.sleep(wait);
    co_await std::move(sleeping);
    outcome.send(std::optional<Permit>());
}

using UploadAnswer = std::expected<server::UploadResponse, server::ServerError>;

runtime::Task<void> upload_into(std::shared_ptr<server::TavikServerClient> client, fs::path file, bool remove,
                                runtime::OneShotSender<UploadAnswer> outcome) {
    auto uploading = server::upload_file_keyed(*client, file);
    UploadAnswer answer = co_await std::move(uploading);
    if (remove) {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
    outcome.send(std::move(answer));
}

std::string upload_text(const std::optional<UploadAnswer>& answer) {
    if (!answer) return "the upload stopped";
    return answer->has_value() ? std::string() : answer->error().to_string();
}

}  // namespace

WatchMode mode_of(const WatchArgs& args) {
    if (args.editor) return WatchMode::editor;
    if (args.viewer) return WatchMode::viewer;
    return WatchMode::plain;
}

std::expected<WatchArgs, std::string> read_args(std::string_view text) {
    const std::string_view trimmed = executor::trim_args(text);
    if (trimmed.empty() || trimmed == "null") return WatchArgs{};
    auto read = json::from_text<WatchArgs>(trimmed);
    if (!read) return std::unexpected(read.error().to_string());
    return std::move(*read);
}

LookPlan plan_look(double start, double end, WatchMode mode, bool with_reference) {
    const double length = end - start;
    LookPlan plan;
    plan.size_limit = with_reference ? 640 : 1280;
    if (with_reference || (mode == WatchMode::editor && length <= kMaxSoundWindow)) {
        plan.step_ms = 33;
    } else {
        const double spread = std::ceil(length * 1000.0 / 150.0);
        plan.step_ms = static_cast<std::uint32_t>(std::clamp(std::isfinite(spread) ? spread : 100.0, 100.0, 4.0e9));
    }
    plan.audio = length <= kMaxSoundWindow;
    const double step = plan.step_ms;
    const double k = round_away(start * 1000.0 / step);
    const double n = std::max(round_away(length * 1000.0 / step), 1.0);
    // Whole milliseconds first, so a 100 ms step snaps to exact tenths.
    plan.snapped_start = k * step / 1000.0;
    plan.snapped_end = (k + n) * step / 1000.0;
    return plan;
}

double watcher_fps(double snapped_start, double snapped_end) {
    const double step = std::max(100.0, std::ceil((snapped_end - snapped_start) * 1000.0 / 150.0));
    return 1000.0 / step;
}

server::tasks::WaitClock watch_clock() {
    std::lock_guard guard(clock_lock());
    return clock_override() ? *clock_override() : server::tasks::WaitClock::system();
}

ScopedWatchClock::ScopedWatchClock(server::tasks::WaitClock clock) {
    std::lock_guard guard(clock_lock());
    previous_ = std::exchange(clock_override(), std::move(clock));
}

ScopedWatchClock::~ScopedWatchClock() {
    std::lock_guard guard(clock_lock());
    clock_override() = std::move(previous_);
}

runtime::Task<std::expected<Permit, std::string>> render_permit(std::shared_ptr<runtime::AsyncSemaphore> slots,
                                                                std::chrono::milliseconds wait,
                                                                server::tasks::WaitClock clock) {
    if (!slots) co_return std::unexpected(std::string("the render limiter is closed"));
    if (Permit now = slots->try_acquire()) co_return std::move(now);
    auto [sender, receiver] = runtime::oneshot<std::optional<Permit>>();
    runtime::spawn(queue_for_permit(slots, sender));
    runtime::spawn(run_out_wait(std::move(clock), wait, sender));
    std::optional<std::optional<Permit>> outcome = co_await receiver.receive();
    if (!outcome || !*outcome) co_return std::unexpected(std::string("timed out waiting for a render slot"));
    co_return std::move(**outcome);
}

Result<fs::path> watch_dir() {
    auto cache = utils::cache_dir();
    if (!cache) return std::unexpected(std::move(cache.error()));
    return utils::ensure_private_dir(*cache / "watch");
}

Result<fs::path> new_proxy_path() {
    auto dir = watch_dir();
    if (!dir) return std::unexpected(std::move(dir.error()));
    return *dir / ("tavik-watch-" + utils::Uuid::v4().to_string() + ".mp4");
}

runtime::Task<std::vector<types::MediaItem>> bin_items(state::app::AppState& state) {
    auto project = co_await state.project.project.read();
    co_return project->media_items;
}

std::string display_name(const types::MediaItem& item) {
    return item.clip_name && !item.clip_name->empty() ? *item.clip_name : item.file_name;
}

std::expected<types::MediaItem, std::string> bin_video(std::span<const types::MediaItem> items,
                                                       std::string_view handle) {
    const std::string_view trimmed = executor::trim_args(handle);
    auto resolved = tools::resolve_media_handle(items, trimmed);
    if (!resolved) {
        const auto* rejected = resolved.error().as<error_kind::AgentToolRejected>();
        return std::unexpected(rejected != nullptr ? rejected->reason : resolved.error().to_string());
    }
    const std::string name = display_name(*resolved);
    if (resolved->is_offline) return std::unexpected(name + " is offline: its file is missing from disk");
    if (resolved->media_info.width == 0 || resolved->media_info.height == 0) {
        return std::unexpected(name + " has no picture to watch");
    }
    return std::move(*resolved);
}

Json window_json(double start, double end) { return Json{{"start_sec", start}, {"end_sec", end}}; }

runtime::Task<std::expected<fs::path, std::string>> proxy(const WatchEnv& env, ProxyRequest request,
                                                          types::MediaItem item) {
    describe_proxy::ProxyPlanRequest shape;
    shape.range = request.window;
    shape.max_edge = request.size_limit;
    shape.frame_duration_ms = request.step_ms;
    shape.audio = request.audio;
    shape.quality = request.quality;
    auto plan = describe_proxy::mlt_proxy_plan(item, shape);
    if (!plan) {
        const TavikError& failed = plan.error();
        if (const auto* rejected = failed.as<error_kind::EditRejected>()) co_return std::unexpected(rejected->reason);
        if (const auto* playback = failed.as<error_kind::PlaybackError>()) co_return std::unexpected(playback->message);
        co_return std::unexpected(failed.to_string());
    }
    if (!env.state || env.app == nullptr) {
        co_return std::unexpected(std::string("the window was not rendered: the render engine is not available"));
    }
    auto permitting = render_permit(env.state->render.render_slots, kRenderSlotWait, env.clock);
    auto permit = co_await std::move(permitting);
    if (!permit) co_return std::unexpected(std::move(permit.error()));

    auto path = new_proxy_path();
    if (!path) co_return std::unexpected("the window was not rendered: " + path.error().to_string());
    std::shared_ptr<const mlt::MltRuntime> engine = env.app->managed().get<mlt::MltRuntime>();
    if (!engine) co_return std::unexpected(std::string("the window was not rendered: the render engine is not available"));
    auto diagnostics = env.state->session.mlt_diagnostics;
    auto work = [engine, diagnostics, plan = std::move(*plan), output = *path] {
        return render_proxy(*engine, *diagnostics, plan, output);
    };
    auto joining = audio_source::join_blocking(std::move(work));
    auto joined = co_await std::move(joining);
    permit->release();
    std::error_code ignored;
    if (!joined) {
        fs::remove(*path, ignored);
        co_return std::unexpected("the watch render stopped: " + joined.error());
    }
    if (!*joined) {
        fs::remove(*path, ignored);
        co_return std::unexpected("the window was not rendered: " + joined->error().message());
    }
    co_return *path;
}

runtime::Task<std::expected<ProxyFiles, std::string>> proxies(const WatchEnv& env, ProxyRequest request,
                                                              types::MediaItem item,
                                                              std::optional<types::MediaItem> reference) {
    const double start = request.window ? request.window->first : 0.0;
    const double end = request.window ? request.window->second : item.media_info.duration;
    std::pair<double, double> reference_window{0.0, 0.0};
    if (reference) {
        const double duration = reference->media_info.duration;
        const double from = std::min(std::max(start, 0.0), duration);
        const double to = std::min(end, duration);
        if (!std::isfinite(duration) || duration <= 0 || !(to > from)) {
            co_return std::unexpected("the reference has nothing at " + two_decimals(start) + " s");
        }
        reference_window = {from, to};
    }
    auto rendering = proxy(env, request, std::move(item));
    auto window = co_await std::move(rendering);
    if (!window) co_return std::unexpected(std::move(window.error()));
    if (!reference) co_return ProxyFiles{std::move(*window), std::nullopt};
    ProxyRequest second = request;
    second.window = reference_window;
    auto rendering_reference = proxy(env, second, std::move(*reference));
    auto reference_file = co_await std::move(rendering_reference);
    if (!reference_file) {
        std::error_code ignored;
        fs::remove(*window, ignored);
        co_return std::unexpected("reference: " + reference_file.error());
    }
    co_return ProxyFiles{std::move(*window), std::move(*reference_file)};
}

Json watch_request(std::string_view window_url, std::string_view file_name, const WatchSpec& spec,
                   std::string_view reference_url) {
    const std::string stem = fs::path(std::string(file_name)).stem().string();
    Json watch{{"duration_sec", spec.duration_sec},
               {"fps", spec.fps},
               {"halves", spec.halves},
               {"focus", spec.focus},
               {"reference_url", std::string(reference_url)},
               {"viewer", spec.mode == WatchMode::viewer},
               {"editor", spec.mode == WatchMode::editor}};
    if (spec.measured && spec.measured->is_object()) {
        for (const auto& [key, value] : spec.measured->items()) watch[key] = value;
    }
    return Json{{"video_url", std::string(window_url)},
                {"asset_name", stem.empty() ? std::string("video.mp4") : stem + ".mp4"},
                {"lang", "en"},
                {"watch", std::move(watch)}};
}

std::string cut_text(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

Answer bounded_answer(const Json& answer) {
    if (!answer.is_object() && !answer.is_string()) {
        return std::unexpected(std::string("the watcher answered in a form that cannot be read"));
    }
    auto kept = bounded(answer, 0);
    if (!kept) return std::unexpected(std::string("the watcher answered in a form that cannot be read"));
    return std::move(*kept);
}

runtime::Task<Answer> asked(const WatchEnv& env, Json request, std::chrono::seconds limit) {
    std::shared_ptr<server::TavikServerClient> client =
        env.app != nullptr ? env.app->managed().get<server::TavikServerClient>() : nullptr;
    if (!client) co_return std::unexpected(std::string("the watcher was not asked: no product server client"));
    auto creating = server::tasks::create_task_scoped(*client, "media_describe", std::move(request), std::nullopt,
                                                       std::nullopt, std::nullopt, env.clock);
    auto created = co_await std::move(creating);
    if (!created) co_return std::unexpected("the watcher was not asked: " + cut_text(created.error().to_string(), kServerTextLimit));
    server::task_wait::Fetch fetch = [client](std::string id) { return server::tasks::get_task(*client, std::move(id)); };
    auto waiting = server::task_wait::until_ended(std::move(*created), limit, kPollInterval, env.clock, fetch);
    server::task_wait::Waited waited = co_await std::move(waiting);
    const server::TaskRecord& record = waited.record;
    if (!waited.ended) {
        co_return std::unexpected("the watcher did not answer within " + std::to_string(limit.count()) + " s");
    }
    if (record.status == "completed") {
        if (!record.result_metadata || !record.result_metadata->is_object() ||
            !record.result_metadata->contains("watch")) {
            co_return std::unexpected(std::string("the watcher answered without watching"));
        }
        co_return bounded_answer(record.result_metadata->at("watch"));
    }
    const std::string why = record.error && !record.error->empty() ? *record.error : record.status;
    co_return std::unexpected("the watcher failed: " + cut_text(why, kServerTextLimit));
}

runtime::Task<Answer> watched(const WatchEnv& env, std::optional<fs::path> reference_file, fs::path window_file,
                              std::string file_name, WatchSpec spec) {
    const auto limit = reference_file ? kWatchLimitWithReference : kWatchLimit;
    std::shared_ptr<server::TavikServerClient> client =
        env.app != nullptr ? env.app->managed().get<server::TavikServerClient>() : nullptr;
    std::error_code ignored;
    if (!client) {
        fs::remove(window_file, ignored);
        if (reference_file) fs::remove(*reference_file, ignored);
        co_return std::unexpected(std::string("the window was not uploaded: no product server client"));
    }
    // Both uploads run at once; each file goes as soon as its upload ends.
    std::optional<runtime::OneShotReceiver<UploadAnswer>> reference_upload;
    if (reference_file) {
        auto [sender, receiver] = runtime::oneshot<UploadAnswer>();
        runtime::spawn(upload_into(client, *reference_file, true, sender));
        reference_upload.emplace(std::move(receiver));
    }
    auto uploading = server::upload_file_keyed(*client, window_file);
    UploadAnswer window_answer = co_await std::move(uploading);
    fs::remove(window_file, ignored);
    std::optional<UploadAnswer> reference_answer;
    if (reference_upload) {
        auto receiving = reference_upload->receive();
        reference_answer = co_await std::move(receiving);
    }
    if (!window_answer) co_return std::unexpected("the window was not uploaded: " + cut_text(window_answer.error().to_string(), kServerTextLimit));
    std::string reference_url;
    if (reference_file) {
        if (!reference_answer || !*reference_answer) {
            co_return std::unexpected("the reference was not uploaded: " + cut_text(upload_text(reference_answer), kServerTextLimit));
        }
        reference_url = (*reference_answer)->url;
    }
    Json request = watch_request(window_answer->url, file_name, spec, reference_url);
    auto asking = asked(env, std::move(request), limit);
    Answer answer = co_await std::move(asking);
    co_return answer;
}

runtime::Task<Look> take_look(const WatchEnv& env, types::MediaItem item, std::optional<types::MediaItem> reference,
                              double start, double end, WatchMode mode, std::string focus, bool halves,
                              std::optional<Json> measured) {
    const LookPlan plan = plan_look(start, end, mode, reference.has_value());
    Look look{plan.snapped_start, plan.snapped_end, Answer()};
    ProxyRequest request{std::pair{start, end}, plan.size_limit, plan.step_ms, plan.audio, plan.quality};
    const std::string file_name = item.file_name;
    auto rendering = proxies(env, request, std::move(item), std::move(reference));
    auto files = co_await std::move(rendering);
    if (!files) {
        look.answer = std::unexpected(std::move(files.error()));
        co_return look;
    }
    WatchSpec spec{std::move(focus), plan.snapped_end - plan.snapped_start,
                   watcher_fps(plan.snapped_start, plan.snapped_end), std::move(measured), mode, halves};
    auto watching = watched(env, files->reference, files->window, file_name, std::move(spec));
    look.answer = co_await std::move(watching);
    co_return look;
}

namespace {

runtime::Task<Look> walk_look(WatchEnv env, types::MediaItem item, double a, double b, std::string focus, bool halves) {
    auto looking = take_look(env, std::move(item), std::nullopt, a, b, WatchMode::plain, std::move(focus), halves,
                             std::nullopt);
    Look look = co_await std::move(looking);
    co_return look;
}

}  // namespace

runtime::Task<Result<std::string>> watch_item(WatchEnv env, WatchArgs args, types::MediaItem item,
                                              std::vector<types::MediaItem> bin_items) {
    const std::string name = display_name(item);
    const double duration = item.media_info.duration;
    auto nothing = [&] {
        return dump(Json{{"error", "nothing to watch in " + name + " there: it is " + two_decimals(duration) +
                                       " s long"}});
    };
    if (!std::isfinite(duration) || duration <= 0) co_return nothing();
    double start = args.start_seconds && *args.start_seconds >= 0 ? *args.start_seconds : 0.0;
    start = std::min(start, duration);
    const double end = args.end_seconds ? std::min(*args.end_seconds, duration) : duration;
    if (!std::isfinite(start) || !std::isfinite(end) || !(end > start)) co_return nothing();

    std::optional<types::MediaItem> reference;
    if (args.reference && !executor::trim_args(*args.reference).empty()) {
        auto found = bin_video(bin_items, *args.reference);
        if (!found) co_return dump(Json{{"error", "reference: " + found.error()}});
        reference = std::move(*found);
    }

    Json result{{"file_name", item.file_name}, {"source_duration_sec", duration}};
    if (reference) {
        Critique critique;
        {
            std::lock_guard guard(critique_lock());
            critique = joined_critique();
        }
        const double critique_end = std::min(end, start + kMaxCritiqueWindow);
        if (!critique) {
            result["window"] = window_json(start, critique_end);
            result["watch_error"] = "the critique against a reference is not part of this build";
            co_return dump(result);
        }
        auto judging = critique(env, std::move(result), std::move(item), std::move(*reference), start, critique_end);
        std::string judged = co_await std::move(judging);
        co_return judged;
    }

    const WatchMode mode = mode_of(args);
    if (mode == WatchMode::plain) {
        std::string focus = args.focus ? std::string(executor::trim_args(*args.focus)) : std::string();
        watch_tree::LookFn look = [env, item, focus](double a, double b, bool halves) {
            return walk_look(env, item, a, b, focus, halves);
        };
        auto walking = watch_tree::walk(std::move(result), start, end, focus, item.file_path, std::move(look),
                                        env.clock.now);
        Json walked = co_await std::move(walking);
        co_return dump(walked);
    }

    auto looking = take_look(env, std::move(item), std::nullopt, start, end, mode, std::string(), false, std::nullopt);
    Look look = co_await std::move(looking);
    result["window"] = window_json(look.start, look.end);
    if (!look.answer) {
        result["watch_error"] = look.answer.error();
    } else if (mode == WatchMode::viewer) {
        const Json& answer = *look.answer;
        result["viewed"] = answer.is_object() && answer.contains("viewed") ? answer.at("viewed") : answer;
        result["clock"] = "times in viewed count from the window start: add " + two_decimals(look.start) +
                          " s for source time";
    } else {
        watch_editor::fill(result, *look.answer, look.start, look.end - look.start);
    }
    co_return dump(result);
}

runtime::Task<ToolOutcome> execute(ToolCall call) {
    auto args = read_args(call.args);
    if (!args) co_return ToolOutcome{tool_result::error_json("invalid args for watch_media: " + args.error()), true};
    if (!call.state) {
        co_return ToolOutcome{tool_result::tool_error_json(error_kind::AgentToolRejected{"no project open"}), true};
    }
    auto listing = bin_items(*call.state);
    std::vector<types::MediaItem> items = co_await std::move(listing);
    auto item = bin_video(items, args->query);
    if (!item) co_return ToolOutcome{dump(Json{{"error", item.error()}}), false};
    WatchEnv env{call.app, call.state, watch_clock(), call.ctx};
    auto watching = watch_item(std::move(env), std::move(*args), std::move(*item), std::move(items));
    Result<std::string> watched_text = co_await std::move(watching);
    co_return outcome_of(std::move(watched_text));
}

void join_critique(Critique critique) {
    std::lock_guard guard(critique_lock());
    joined_critique() = std::move(critique);
}

}  // namespace tavik::commands::agent_tools::watch_tool

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::watch_tool::WatchArgs);
