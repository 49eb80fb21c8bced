#include "agent/tools/critique_plan.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "agent/tools/tools_graphics_preview.hpp"
#include "audio/audio_source.hpp"
#include "generation/v2v_mlt.hpp"
#include "local_agent/look.hpp"
#include "mlt_engine/source_spec.hpp"
#include "platform/app_handle.hpp"
#include "runtime/oneshot.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/png_write.hpp"
#include "utils/user_dirs.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::critique_plan {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::string plan_two_decimals(double value) { return fmt::format("{:.2f}", value); }

void remove_sheets(const std::vector<std::string>& paths) {
    std::error_code ignored;
    for (const std::string& path : paths) fs::remove(path, ignored);
}

look_sheet::Picture sheet_picture(tools_graphics_preview::Picture picture) {
    return look_sheet::Picture{picture.width, picture.height, std::move(picture.pixels)};
}

tools_graphics_preview::Picture preview_picture(const look_sheet::Picture& picture) {
    return tools_graphics_preview::Picture{picture.rgba, picture.width, picture.height};
}

runtime::Task<void> answer_into(Answerer answerer, Json question, runtime::OneShotSender<KeyedAnswer> outcome) {
    auto answering = answerer(std::move(question));
    KeyedAnswer answered = co_await std::move(answering);
    outcome.send(std::move(answered));
}

}  // namespace

std::string question_key(const Json& question) {
    if (question.is_object() && question.contains("key") && question.at("key").is_string()) {
        return question.at("key").get<std::string>();
    }
    return {};
}

namespace {

std::string member_text(const Json& question, const char* name) {
    if (question.is_object() && question.contains(name) && question.at(name).is_string()) {
        return question.at(name).get<std::string>();
    }
    return {};
}

}  // namespace

std::vector<double> moments(const Json& question, double duration) {
    double from = 0;
    double to = std::isfinite(duration) ? duration : 0.0;
    if (question.is_object() && question.contains("span")) {
        const Json& span = question.at("span");
        if (span.is_array() && span.size() == 2) {
            if (span[0].is_number()) from = span[0].get<double>();
            if (span[1].is_number()) to = span[1].get<double>();
        }
    }
    double rate = 1;
    if (question.is_object() && question.contains("fps") && question.at("fps").is_number()) {
        const double fps = question.at("fps").get<double>();
        if (fps > 0) rate = fps;
    }
    const double product = std::ceil((to - from) * rate);
    std::size_t n = 0;
    if (std::isfinite(product) && product > 0) {
        n = product >= static_cast<double>(kMaxMoments) ? kMaxMoments : static_cast<std::size_t>(product);
    }
    n = std::clamp<std::size_t>(n, 1, kMaxMoments);
    std::vector<double> times;
    times.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        times.push_back(from + (to - from) * static_cast<double>(i) / static_cast<double>(n));
    }
    return times;
}

std::optional<Json> json_in(std::string_view text) {
    const std::size_t first = text.find_first_of("[{");
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t last = text.find_last_of("]}");
    if (last == std::string_view::npos || last < first) return std::nullopt;
    Json value = Json::parse(text.substr(first, last - first + 1), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string question_text(const Json& question, std::string_view description) {
    const Json schema = question.is_object() && question.contains("schema") ? question.at("schema") : Json(nullptr);
    return fmt::format("{}\n\n{}\n{}\n\nAnswer ONLY with JSON that matches this JSON schema, no prose: {}", description,
                       member_text(question, "label"), member_text(question, "prompt"),
                       schema.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string moment_label(double seconds) { return plan_two_decimals(seconds) + " s"; }

std::string sheets_description(const std::vector<double>& times, bool whole) {
    const double first = times.empty() ? 0.0 : times.front();
    const double last = times.empty() ? 0.0 : times.back();
    if (whole) {
        return fmt::format("You are shown Video 1 (the reference) as {} pictures from {} to {} s, its time under each.",
                           times.size(), plan_two_decimals(first), plan_two_decimals(last));
    }
    return fmt::format(
        "You are shown both films as {} moments from {} to {} s: at each, Video 1 (the reference) on the LEFT and "
        "Video 2 on the RIGHT, the time under each pair. Read them in order as the films play. Sound is not shown; "
        "the server measured it.",
        times.size(), plan_two_decimals(first), plan_two_decimals(last));
}

Result<fs::path> sheets_dir() {
    auto cache = utils::cache_dir();
    if (!cache) return std::unexpected(std::move(cache.error()));
    return utils::ensure_private_dir(*cache / "critique");
}

// --- films -------------------------------------------------------------------

struct Film::Engine {
    mlt::timeline::CompiledTimeline timeline;
};

Film::Film(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
Film::Film(Film&&) noexcept = default;
Film& Film::operator=(Film&&) noexcept = default;
Film::~Film() = default;

std::expected<Film, std::string> Film::open(const mlt::MltRuntime& runtime, const fs::path& path) {
    auto media = v2v_mlt::build_media_item(runtime, path);
    if (!media) return std::unexpected(media.error().to_string());
    auto spec = mlt_engine::build_source_timeline_spec_at_rate(*media, media->media_info.fps);
    if (!spec) return std::unexpected(spec.error().to_string());
    auto compiled = mlt::timeline::CompiledTimeline::compile(runtime, *spec);
    if (!compiled) return std::unexpected(compiled.error().message());
    Film film(std::make_unique<Engine>(Engine{std::move(*compiled)}));
    film.width_ = media->media_info.width;
    film.height_ = media->media_info.height;
    film.rate_ = static_cast<double>(spec->profile.frame_rate_num) /
                 static_cast<double>(std::max<std::uint32_t>(1, spec->profile.frame_rate_den));
    film.duration_ = media->media_info.duration;
    return film;
}

std::expected<look_sheet::Picture, std::string> Film::frame(double seconds) {
    const double index = std::round(seconds * rate_);
    const auto number =
        static_cast<std::uint32_t>(std::isfinite(index) ? std::clamp(index, 0.0, 4.0e9) : 0.0);
    auto rendered = engine_->timeline.render_bgra_frame_at_size(number, static_cast<std::int32_t>(width_),
                                                                 static_cast<std::int32_t>(height_));
    if (!rendered) return std::unexpected(rendered.error().message());
    const std::uint32_t w = rendered->width;
    const std::uint32_t h = rendered->height;
    const std::span<const std::uint8_t> bytes = rendered->bytes.bytes();
    const std::size_t stride = rendered->stride != 0 ? rendered->stride : std::size_t{w} * 4;
    if (w == 0 || h == 0 || stride < std::size_t{w} * 4 || bytes.size() < stride * (h - 1) + std::size_t{w} * 4) {
        return std::unexpected(std::string("the frame at ") + moment_label(seconds) + " came back short");
    }
    look_sheet::Picture picture{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = bytes.data() + stride * y;
        std::uint8_t* out = picture.rgba.data() + std::size_t{w} * 4 * y;
        for (std::uint32_t x = 0; x < w; ++x) {
            out[4 * x] = row[4 * x + 2];
            out[4 * x + 1] = row[4 * x + 1];
            out[4 * x + 2] = row[4 * x];
            out[4 * x + 3] = 255;
        }
    }
    return picture;
}

// --- sheets ------------------------------------------------------------------

std::expected<std::vector<std::string>, std::string> write_sheets(const std::vector<look_sheet::Picture>& pictures,
                                                                  const std::vector<std::string>& labels,
                                                                  const fs::path& folder) {
    std::vector<std::string> written;
    for (std::size_t first = 0; first < pictures.size(); first += kPicturesPerSheet) {
        const std::size_t last = std::min(pictures.size(), first + kPicturesPerSheet);
        const std::vector<look_sheet::Picture> tiles(pictures.begin() + static_cast<std::ptrdiff_t>(first),
                                                     pictures.begin() + static_cast<std::ptrdiff_t>(last));
        std::vector<std::string> tile_labels;
        for (std::size_t i = first; i < last; ++i) tile_labels.push_back(i < labels.size() ? labels[i] : std::string());
        const look_sheet::Picture sheet = look_sheet::contact_sheet(tiles, tile_labels);
        const fs::path path = folder / ("tavik-critique-" + utils::Uuid::v4().to_string() + ".png");
        auto saved = utils::png::write_rgba_file(path, sheet.rgba, sheet.width, sheet.height);
        if (!saved) {
            std::error_code ignored;
            fs::remove(path, ignored);
            remove_sheets(written);
            return std::unexpected(saved.error().message);
        }
        written.push_back(path.string());
    }
    return written;
}

std::expected<Sheets, std::string> sheets(const mlt::MltRuntime& runtime, const fs::path& reference,
                                          const fs::path& window, const Json& question, bool whole) {
    auto first = Film::open(runtime, reference);
    if (!first) return std::unexpected(std::move(first.error()));
    const std::vector<double> times = moments(question, first->duration());
    std::vector<look_sheet::Picture> pictures;
    pictures.reserve(times.size());
    if (whole) {
        for (double t : times) {
            auto frame = first->frame(t);
            if (!frame) return std::unexpected(std::move(frame.error()));
            pictures.push_back(std::move(*frame));
        }
    } else {
        auto second = Film::open(runtime, window);
        if (!second) return std::unexpected(std::move(second.error()));
        for (double t : times) {
            auto left = first->frame(t);
            if (!left) return std::unexpected(std::move(left.error()));
            auto right = second->frame(t);
            if (!right) return std::unexpected(std::move(right.error()));
            pictures.push_back(
                sheet_picture(tools_graphics_preview::side_by_side(preview_picture(*left), preview_picture(*right))));
        }
    }
    std::vector<std::string> labels;
    labels.reserve(times.size());
    for (double t : times) labels.push_back(moment_label(t));
    auto folder = sheets_dir();
    if (!folder) return std::unexpected(folder.error().to_string());
    auto written = write_sheets(pictures, labels, *folder);
    if (!written) return std::unexpected(std::move(written.error()));
    return Sheets{std::move(*written), sheets_description(times, whole)};
}

AnswerTools agent_tools_of(platform::AppHandle* app, LocalProvider provider, fs::path reference, fs::path window) {
    AnswerTools tools;
    tools.sheets = [app, reference, window](Json question,
                                            bool whole) -> runtime::Task<std::expected<Sheets, std::string>> {
        std::shared_ptr<const mlt::MltRuntime> engine =
            app != nullptr ? app->managed().get<mlt::MltRuntime>() : nullptr;
        if (!engine) co_return std::unexpected(std::string("the render engine is not available"));
        auto work = [engine, reference, window, question = std::move(question), whole] {
            return sheets(*engine, reference, window, question, whole);
        };
        auto joining = audio_source::join_blocking(std::move(work));
        auto joined = co_await std::move(joining);
        if (!joined) co_return std::unexpected(std::move(joined.error()));
        co_return std::move(*joined);
    };
    tools.look = [app, provider](std::vector<std::string> pictures, std::string text,
                                 std::string line) -> runtime::Task<std::expected<std::string, std::string>> {
        local_agent::look::LookRoots roots;
        if (auto folder = sheets_dir()) roots.push_back(*folder);
        auto looking = local_agent::look::look_with(app, provider, std::nullopt, std::move(text), std::move(line),
                                                    std::move(pictures), std::move(roots));
        auto looked = co_await std::move(looking);
        co_return looked;
    };
    return tools;
}

runtime::Task<KeyedAnswer> answer(Json question, AnswerTools tools) {
    KeyedAnswer answered{question_key(question), Json(nullptr)};
    const bool whole = question.is_object() && question.contains("whole") && question.at("whole").is_boolean() &&
                       question.at("whole").get<bool>();
    if (!tools.sheets || !tools.look) co_return answered;
    auto drawing = tools.sheets(question, whole);
    std::expected<Sheets, std::string> drawn = co_await std::move(drawing);
    if (!drawn) co_return answered;
    std::string text = question_text(question, drawn->description);
    std::string line = fmt::format("{} pictures, in time order.", drawn->paths.size());
    auto looking = tools.look(drawn->paths, std::move(text), std::move(line));
    std::expected<std::string, std::string> reply = co_await std::move(looking);
    remove_sheets(drawn->paths);
    if (!reply) co_return answered;
    if (auto value = json_in(*reply)) answered.second = std::move(*value);
    co_return answered;
}

runtime::Task<watch_tool::Answer> rounds(const watch_tool::WatchEnv& env, Json request, std::chrono::seconds limit,
                                         Answerer answerer) {
    Json answers = Json::object();
    Json measured = nullptr;
    for (int round = 1; round <= kMaxRounds; ++round) {
        Json asking_request = request;
        if (!asking_request.is_object()) asking_request = Json::object();
        Json& watch = asking_request["watch"];
        if (!watch.is_object()) watch = Json::object();
        watch["judge"] = "client";
        watch["answers"] = answers;
        watch["measured"] = measured;
        auto asking = watch_tool::asked(env, std::move(asking_request), limit);
        watch_tool::Answer reply = co_await std::move(asking);
        if (!reply) co_return reply;
        if (!reply->is_object() || !reply->contains("questions") || !reply->at("questions").is_array()) {
            co_return reply;
        }
        if (reply->contains("measured")) measured = reply->at("measured");
        const Json questions = reply->at("questions");
        for (std::size_t first = 0; first < questions.size(); first += kQuestionsAtOnce) {
            const std::size_t last = std::min(questions.size(), first + kQuestionsAtOnce);
            std::vector<runtime::OneShotReceiver<KeyedAnswer>> group;
            std::vector<std::string> keys;
            for (std::size_t i = first; i < last; ++i) {
                auto [sender, receiver] = runtime::oneshot<KeyedAnswer>();
                runtime::spawn(answer_into(answerer, questions[i], std::move(sender)));
                group.push_back(std::move(receiver));
                keys.push_back(question_key(questions[i]));
            }
            // The whole group is awaited before the next starts; the pairs
            // go in in question order, so a later key wins.
            for (std::size_t i = 0; i < group.size(); ++i) {
                auto receiving = group[i].receive();
                std::optional<KeyedAnswer> got = co_await std::move(receiving);
                if (got) {
                    answers[got->first] = std::move(got->second);
                } else {
                    answers[keys[i]] = nullptr;
                }
            }
        }
    }
    co_return std::unexpected(fmt::format("the critique was still asking after {} rounds", kMaxRounds));
}

runtime::Task<watch_tool::Answer> judged(const watch_tool::WatchEnv& env, Json request, LocalProvider provider,
                                         fs::path reference_render, fs::path window_render,
                                         std::chrono::seconds limit) {
    AnswerTools tools = agent_tools_of(env.app, provider, std::move(reference_render), std::move(window_render));
    Answerer answerer = [tools](Json question) { return answer(std::move(question), tools); };
    auto judging = rounds(env, std::move(request), limit, std::move(answerer));
    watch_tool::Answer judged_answer = co_await std::move(judging);
    co_return judged_answer;
}

}  // namespace tavik::commands::agent_tools::critique_plan
