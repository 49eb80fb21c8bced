#include "agent/tools/listen_tool.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "agent/tools/look_canvas.hpp"
#include "agent/tools/tools.hpp"
#include "agent/tools/watch_tool.hpp"
#include "agent/tools/workspace_path.hpp"
#include "audio/audio_source.hpp"
#include "media/probe_bounded.hpp"
#include "platform/app_handle.hpp"
#include "runtime/oneshot.hpp"
#include "server/client.hpp"
#include "server/tasks.hpp"
#include "server/transfer.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/png_write.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::listen_tool {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::chrono::seconds kProbeBound{10};

std::mutex& listen_clock_lock() {
    static std::mutex lock;
    return lock;
}
std::optional<server::tasks::WaitClock>& listen_clock_override() {
    static std::optional<server::tasks::WaitClock> clock;
    return clock;
}

std::string listen_dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string listen_error_object(const std::string& text) { return listen_dump(Json{{"error", text}}); }

std::string nothing_to_hear(const types::MediaItem& item) {
    return listen_error_object(
        fmt::format("nothing to hear in {} there: it is {:.2f} s long", item.file_name, item.media_info.duration));
}

runtime::Task<void> leg_into(runtime::Task<Leg> leg, runtime::OneShotSender<Leg> outcome) {
    Leg done = co_await std::move(leg);
    outcome.send(std::move(done));
}

bool names_nothing(const std::string& reason, const std::string& trimmed) {
    return reason == "empty media handle" || reason == "no media matching '" + trimmed + "' in the media bin";
}

// The sound the query names: a bin item, an AI-studio audio result probed
// into a stand-alone item, or the `error` object text of a query that
// names nothing.
using Found = std::variant<types::MediaItem, std::string>;

runtime::Task<Result<Found>> find_sound(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                        std::string query) {
    const std::string trimmed(utils::trim_unicode_space(query));
    auto copying = watch_tool::bin_items(*state);
    std::vector<types::MediaItem> items = co_await std::move(copying);
    Result<types::MediaItem> resolved = tools::resolve_media_handle(items, trimmed);
    if (resolved) co_return Found(std::move(*resolved));
    // The resolver rejects an empty handle and one that matches nothing, and
    // also one that matches several items; only the first two may go on to
    // the AI studio's results: a choice among bin items is the model's.
    const auto* rejected = resolved.error().as<error_kind::AgentToolRejected>();
    if (rejected == nullptr || !names_nothing(rejected->reason, trimmed)) {
        co_return std::unexpected(std::move(resolved.error()));
    }
    const std::string unmatched = listen_error_object(rejected->reason);

    auto rooting = workspace_path::workspace_root(*state);
    Result<fs::path> root = co_await std::move(rooting);
    if (!root) co_return Found(unmatched);
    const std::vector<std::string_view> extensions(kAudioResultExtensions.begin(), kAudioResultExtensions.end());
    std::optional<fs::path> file = look_canvas::ai_studio_result_file(*root, trimmed, extensions);
    if (!file) co_return Found(unmatched);

    std::shared_ptr<mlt::MltRuntime> engine = app != nullptr ? app->managed().get<mlt::MltRuntime>() : nullptr;
    if (!engine) co_return std::unexpected(TavikError::internal("the MLT runtime is not available"));
    auto probing = commands::media::probe_media_silent_bounded(*engine, kProbeBound, *file);
    Result<commands::media::ProbedMedia> probed = co_await std::move(probing);
    if (!probed) co_return std::unexpected(std::move(probed.error()));
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = utils::lossy_utf8(file->native());
    item.file_name = utils::lossy_utf8(file->filename().native());
    item.media_info = std::move(probed->media_info);
    co_return Found(std::move(item));
}

}  // namespace

server::tasks::WaitClock listen_clock() {
    std::lock_guard guard(listen_clock_lock());
    return listen_clock_override() ? *listen_clock_override() : server::tasks::WaitClock::system();
}

ScopedListenClock::ScopedListenClock(server::tasks::WaitClock clock) {
    std::lock_guard guard(listen_clock_lock());
    previous_ = std::exchange(listen_clock_override(), std::move(clock));
}

ScopedListenClock::~ScopedListenClock() {
    std::lock_guard guard(listen_clock_lock());
    listen_clock_override() = std::move(previous_);
}

std::optional<std::pair<double, double>> listen_window(const ListenArgs& args, double duration) {
    double start = args.start_seconds.value_or(0.0);
    if (std::isnan(start)) start = 0.0;
    start = std::max(start, 0.0);
    double end = args.end_seconds.value_or(duration);
    end = std::min(end, duration);
    end = std::min(end, start + kMaxWindowSeconds);
    if (!std::isfinite(start) || !std::isfinite(end) || !(end > start)) return std::nullopt;
    return std::pair{start, end};
}

std::string legend(double seconds) {
    return fmt::format(
        "Top strip: level over time, 0 dBFS at its top edge and -60 at its bottom; red at -1 dBFS or above, amber "
        "above -6. Middle: spectrogram, time left to right across {:.2f} s, log frequency 20 Hz (bottom) to 24 kHz "
        "(top), brighter is louder (-100 to 0 dBFS), gray lines at 100 Hz, 1 kHz and 10 kHz. Bottom row: a tick "
        "every {} s; cyan bars are the listed events.",
        seconds, listen_picture::tick_step(seconds));
}

runtime::Task<Leg> upload_picture(platform::AppHandle* app, listen_picture::Spectrogram picture, std::string label) {
    auto dir = listen_hearing::listen_dir();
    if (!dir) co_return std::unexpected("spectrogram not written: " + dir.error().to_string());
    const fs::path png = *dir / ("tavik-listen-" + utils::Uuid::v4().to_string() + ".png");
    // Drawing and encoding take a while for a long window: off the run
    // time's threads.
    auto draw = [picture = std::move(picture), png]() -> std::expected<void, std::string> {
        const listen_picture::RgbPicture drawn = listen_picture::render_spectrogram(picture);
        // The one PNG encoder takes RGBA: the picture goes out opaque.
        std::vector<std::uint8_t> rgba(std::size_t(drawn.width) * drawn.height * 4);
        for (std::size_t i = 0, j = 0; i + 2 < drawn.rgb.size(); i += 3, j += 4) {
            rgba[j] = drawn.rgb[i];
            rgba[j + 1] = drawn.rgb[i + 1];
            rgba[j + 2] = drawn.rgb[i + 2];
            rgba[j + 3] = 255;
        }
        auto encoded = utils::png::encode_rgba(rgba, drawn.width, drawn.height);
        if (!encoded) return std::unexpected(std::move(encoded.error().message));
        // Created new and the user's alone, like the WAV: the file writer
        // would follow a link planted at the name or truncate what is there.
        return listen_hearing::write_new_file(png, *encoded);
    };
    auto drawing = audio_source::join_blocking(std::move(draw));
    auto drawn = co_await std::move(drawing);
    if (!drawn) co_return std::unexpected("spectrogram not written: " + drawn.error());
    if (!*drawn) co_return std::unexpected("spectrogram not written: " + drawn->error());
    std::shared_ptr<server::TavikServerClient> client =
        app != nullptr ? app->managed().get<server::TavikServerClient>() : nullptr;
    std::error_code ignored;
    if (!client) {
        fs::remove(png, ignored);
        co_return std::unexpected(std::string("spectrogram not uploaded: no product server client"));
    }
    auto uploading = server::upload_file_keyed(*client, png);
    std::expected<server::UploadResponse, server::ServerError> uploaded = co_await std::move(uploading);
    fs::remove(png, ignored);
    if (!uploaded) co_return std::unexpected("spectrogram not uploaded: " +
                                             listen_hearing::listener_text(uploaded.error().to_string()));
    co_return Json{{"s3_key", uploaded->s3_key}, {"label", label + " spectrogram"}, {"provenance", "tavik_generated"}};
}

runtime::Task<std::pair<Leg, Leg>> run_legs(runtime::Task<Leg> picture, runtime::Task<Leg> hearing) {
    auto [sender, receiver] = runtime::oneshot<Leg>();
    runtime::spawn(leg_into(std::move(picture), std::move(sender)));
    Leg heard = co_await std::move(hearing);
    auto receiving = receiver.receive();
    std::optional<Leg> drawn = co_await std::move(receiving);
    Leg picture_leg = drawn ? std::move(*drawn) : Leg(std::unexpected(std::string("the picture leg stopped")));
    co_return std::pair<Leg, Leg>{std::move(picture_leg), std::move(heard)};
}

runtime::Task<Result<Measured>> measure(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                        types::MediaItem item, double start, double end) {
    namespace as = audio_source;
    if (!state->render.render_slots) co_return std::unexpected(TavikError::io(as::kAnalysisLimiterClosed));
    auto permitting = as::take_analysis_permit(state->render.render_slots, as::kAgentListenToMedia);
    auto permit = co_await std::move(permitting);
    if (!permit) co_return std::unexpected(std::move(permit.error()));
    std::shared_ptr<const mlt::MltRuntime> engine =
        app != nullptr ? app->managed().get<mlt::MltRuntime>() : nullptr;
    if (!engine) co_return std::unexpected(TavikError::internal("the MLT runtime is not available"));
    auto work = [item = std::move(item), start, end](
                    const mlt::MltRuntime& mlt) -> mlt_engine::audio_analysis::AnalysisResult<Measured> {
        auto listening = listen::measure_source(mlt, item, start, end);
        if (!listening) return std::unexpected(std::move(listening.error()));
        auto pcm = listen_hearing::hearing_pcm(mlt, item, start, end);
        listen_hearing::HearingPcm hearing =
            pcm ? listen_hearing::HearingPcm(std::move(*pcm))
                : listen_hearing::HearingPcm(
                      std::unexpected("sound not decoded for the listener: " + pcm.error().message()));
        return Measured{std::move(*listening), std::move(hearing)};
    };
    auto running = as::run_mlt_audio_analysis<Measured>(std::move(engine), state->session.mlt_diagnostics,
                                                        as::kAgentListenToMedia.label, std::move(work));
    Result<Measured> measured = co_await std::move(running);
    permit->release();
    co_return measured;
}

std::string listen_result(const Json& report, const std::string& file_name, double start, double end,
                          double source_duration, const Leg& picture, const Leg& hearing) {
    Json r = report.is_object() ? report : Json::object();
    r["file_name"] = file_name;
    r["window"] = Json{{"start_sec", start}, {"end_sec", end}};
    r["source_duration_sec"] = source_duration;
    r["picture"] = legend(end - start);
    if (picture) {
        r["frames"] = Json::array({*picture});
    } else {
        r["picture_error"] = picture.error();
    }
    if (hearing) {
        const Json* heard = hearing->is_object() && hearing->contains("heard") ? &hearing->at("heard") : nullptr;
        const Json* judgment =
            hearing->is_object() && hearing->contains("judgment") ? &hearing->at("judgment") : nullptr;
        r["heard"] = heard != nullptr ? *heard : Json();
        r["judgment"] = judgment != nullptr ? *judgment : Json();
    } else {
        r["hearing_error"] = hearing.error();
    }
    return listen_dump(r);
}

runtime::Task<Result<std::string>> listen(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                          ListenArgs args) {
    if (!state) co_return std::unexpected(TavikError::internal("no project state for listen_to_media"));
    auto finding = find_sound(app, state, args.query);
    Result<Found> found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (auto* text = std::get_if<std::string>(&*found)) co_return std::move(*text);
    types::MediaItem item = std::get<types::MediaItem>(std::move(*found));

    if (item.is_offline) co_return listen_error_object(item.file_name + " is offline: its file is missing from disk");
    if (!item.media_info.has_audio) co_return listen_error_object(item.file_name + " has no sound");
    const double duration = item.media_info.duration;
    if (!std::isfinite(duration) || !(duration > 0)) co_return nothing_to_hear(item);
    const std::optional<std::pair<double, double>> window = listen_window(args, duration);
    if (!window) co_return nothing_to_hear(item);
    const auto [start, end] = *window;

    const std::string file_name = item.file_name;
    const fs::path source(item.file_path);
    auto measuring = measure(app, state, std::move(item), start, end);
    Result<Measured> measured = co_await std::move(measuring);
    if (!measured) co_return std::unexpected(std::move(measured.error()));

    const Json report(listen::to_json(measured->listening.report));
    std::optional<std::string> intent;
    if (args.intent) {
        const std::string_view trimmed = utils::trim_unicode_space(*args.intent);
        if (!trimmed.empty()) intent = std::string(trimmed);
    }
    const server::tasks::WaitClock clock = listen_clock();
    runtime::Task<Leg> picture = upload_picture(app, std::move(measured->listening.picture), file_name);
    runtime::Task<Leg> hearing =
        listen_hearing::hearing_leg(app, std::move(measured->pcm), source, std::move(intent), report, clock);
    auto joining = run_legs(std::move(picture), std::move(hearing));
    std::pair<Leg, Leg> legs = co_await std::move(joining);
    co_return listen_result(report, file_name, start, end, duration, legs.first, legs.second);
}

}  // namespace tavik::commands::agent_tools::listen_tool

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::listen_tool::ListenArgs);
