#pragma once
// Judging rounds of a critique run for a local agent. The watcher may
// answer a critique request with questions about the two films it was
// shown, the reference render (Video 1) and the cut's window (Video 2); the
// client answers each: the moments it asks for are rendered, laid out on
// contact sheets of six, shown to the local agent of the running turn with
// the question and a demand for JSON, and the JSON of the reply goes back
// in the next round. At most six rounds, four questions answered at once.
//
// The sheets live in a private folder of the user's cache and are deleted
// once the agent has seen them. Whatever fails on the way to one answer
// makes that answer null; the rounds go on.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/look_sheet.hpp"
#include "agent/tools/watch_tool.hpp"
#include "base/error.hpp"
#include "local_agent/local_provider.hpp"
#include "runtime/runtime.hpp"

namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::commands::agent_tools::critique_plan {

using local_agent::LocalProvider;

inline constexpr int kMaxRounds = 6;
inline constexpr std::size_t kQuestionsAtOnce = 4;
inline constexpr std::size_t kMaxMoments = 30;
inline constexpr std::size_t kPicturesPerSheet = 6;

// One answer: the question's key and the JSON read from the agent's reply
// (null whenever anything on the way failed).
using KeyedAnswer = std::pair<std::string, nlohmann::json>;

// Answers one question of the watcher's.
using Answerer = std::function<runtime::Task<KeyedAnswer>(nlohmann::json question)>;

// The question's "key" when it is a string, else "".
std::string question_key(const nlohmann::json& question);

// The times a question asks to see, 1 to 30 of them, within its "span"
// (default the whole film) at its "fps" (default 1), the end left out.
std::vector<double> moments(const nlohmann::json& question, double duration);

// The JSON value between the first "[" or "{" and the last "]" or "}" of a
// reply; none when there is no such pair or it does not parse.
std::optional<nlohmann::json> json_in(std::string_view text);

// "{description}\n\n{label}\n{prompt}\n\nAnswer ONLY with JSON that matches
// this JSON schema, no prose: {schema}".
std::string question_text(const nlohmann::json& question, std::string_view description);

// The sheet pictures' time label: "12.34 s".
std::string moment_label(double seconds);

// "You are shown Video 1 ..." or "You are shown both films ...".
std::string sheets_description(const std::vector<double>& times, bool whole);

// The private folder judging sheets are written to: <cache>/critique, 0700.
Result<std::filesystem::path> sheets_dir();

// One video file opened for frame access on the calling (blocking) thread.
class Film {
public:
    static std::expected<Film, std::string> open(const mlt::MltRuntime& runtime, const std::filesystem::path& path);
    Film(Film&&) noexcept;
    Film& operator=(Film&&) noexcept;
    ~Film();

    // The frame nearest `seconds`, opaque RGBA at the film's own size.
    std::expected<look_sheet::Picture, std::string> frame(double seconds);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    double rate() const { return rate_; }
    double duration() const { return duration_; }

private:
    struct Engine;
    explicit Film(std::unique_ptr<Engine> engine);
    std::unique_ptr<Engine> engine_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    double rate_ = 0;
    double duration_ = 0;
};

struct Sheets {
    std::vector<std::string> paths;
    std::string description;
};

// Cuts the pictures (each with its label) into sheets of six and writes
// each as "tavik-critique-{uuid}.png" into `folder`; the image library's
// message when one cannot be written (the sheets written before are then
// deleted).
std::expected<std::vector<std::string>, std::string> write_sheets(const std::vector<look_sheet::Picture>& pictures,
                                                                  const std::vector<std::string>& labels,
                                                                  const std::filesystem::path& folder);

// The question's moments of the reference render alone (whole) or of both
// renders side by side, reference on the left, as written sheets.
// Blocking: run it on the blocking pool.
std::expected<Sheets, std::string> sheets(const mlt::MltRuntime& runtime, const std::filesystem::path& reference,
                                          const std::filesystem::path& window, const nlohmann::json& question,
                                          bool whole);

// How one answer reaches its pictures and the local agent; the defaults
// render the two films and ask the turn's agent (`look_with`).
struct AnswerTools {
    std::function<runtime::Task<std::expected<Sheets, std::string>>(nlohmann::json question, bool whole)> sheets;
    std::function<runtime::Task<std::expected<std::string, std::string>>(
        std::vector<std::string> pictures, std::string question_text, std::string pictures_line)>
        look;
};

AnswerTools agent_tools_of(platform::AppHandle* app, LocalProvider provider, std::filesystem::path reference,
                           std::filesystem::path window);

// One question answered: never fails; every sheet file is deleted after
// the ask, whatever its outcome.
runtime::Task<KeyedAnswer> answer(nlohmann::json question, AnswerTools tools);

// The rounds: each asks the watcher with "judge" "client", the answers so
// far and what it measured; a reply without a "questions" array is the
// answer. The failure of an ask, or "the critique was still asking after 6
// rounds".
runtime::Task<watch_tool::Answer> rounds(const watch_tool::WatchEnv& env, nlohmann::json request,
                                         std::chrono::seconds limit, Answerer answerer);

// The rounds with the local agent of `provider` answering.
runtime::Task<watch_tool::Answer> judged(const watch_tool::WatchEnv& env, nlohmann::json request,
                                         LocalProvider provider, std::filesystem::path reference_render,
                                         std::filesystem::path window_render, std::chrono::seconds limit);

}  // namespace tavik::commands::agent_tools::critique_plan
