#include "agent/tools/reference_motion.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"
#include "utils/path_components.hpp"

namespace tavik::commands::agent_tools::reference_motion {

using Json = nlohmann::json;

namespace {

constexpr std::string_view kRead =
    "How the reference moves over these seconds, watched in motion at 10 frames a second; times are the reference's "
    "own seconds. Stills hide all of it. Your copy makes each move named here with the same path, axis, order and "
    "timing: a move it lacks, or makes another way, is a defect.";
constexpr std::string_view kMore = "more beats over these seconds: look at fewer seconds to read them";
constexpr double kPointStep = 0.1;
constexpr double kNudge = 0.000001;
constexpr double kWiden = 0.05;

struct Span {
    double start = 0;
    double end = 0;
    std::vector<Beat> beats;
};

struct Motion {
    std::vector<Span> watched;  // sorted by start
    bool watching = false;
};

struct Store {
    std::mutex lock;
    std::map<std::string, Motion, std::less<>> motions;  // guarded by lock
};

Store& store() {
    static Store* const kept = new Store();
    return *kept;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with an optional fraction, read whatever the process locale.
double decimal(std::string_view digits) {
    double value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

std::string trim_end(std::string text) {
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

std::string rewritten(const Beat& beat, double shift) {
    std::string out;
    std::size_t at = 0;
    for (const Stamp& stamp : clocks(beat.text)) {
        out.append(beat.text, at, stamp.first - at);
        out += fmt::format("{:.2f}s", beat.base - shift + stamp.seconds);
        at = stamp.end;
    }
    out.append(beat.text, at, std::string::npos);
    return out;
}

runtime::Task<std::string> watch_piece(watch_tool::WatchEnv env, std::string path, double a, double b) {
    std::vector<types::MediaItem> items;
    {
        auto project = co_await env.state->project.project.read();
        items = project->media_items;
    }
    auto found = std::find_if(items.begin(), items.end(),
                              [&](const types::MediaItem& item) { return utils::same_path_components(item.file_path, path); });
    if (found == items.end()) co_return path + " is no longer in the project";
    auto looking = watch_tool::take_look(env, *found, std::nullopt, a, b, watch_tool::WatchMode::plain, std::string(),
                                         false, std::nullopt);
    watch_tool::Look look = co_await std::move(looking);
    if (!look.answer) co_return look.answer.error();
    const Json& answer = *look.answer;
    if (!answer.is_object() || !answer.contains("beats") || !answer.at("beats").is_string()) {
        co_return std::string("the watcher answered without beats");
    }
    remember(path, answer.at("beats").get<std::string>(), a, b);
    co_return std::string();
}

runtime::Task<void> watch_task(watch_tool::WatchEnv env, std::string path,
                               std::vector<std::pair<double, double>> pieces) {
    for (const auto& [a, b] : pieces) {
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            if (attempt > 1) {
                auto sleeping = env.clock.sleep(kRetryWait);
                co_await std::move(sleeping);
            }
            auto watching = watch_piece(env, path, a, b);
            std::string reason = co_await std::move(watching);
            if (reason.empty()) break;
            log::warn("reference_motion", "reference watch failed",
                      {{"reason", reason}, {"attempt", std::to_string(attempt)}});
        }
    }
    release(path);
}

}  // namespace

std::vector<Stamp> clocks(std::string_view text) {
    std::vector<Stamp> stamps;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool starts = is_digit(text[i]) &&
                            (i == 0 || (!is_digit(text[i - 1]) && text[i - 1] != '.' && text[i - 1] != ':'));
        if (!starts) {
            ++i;
            continue;
        }
        std::size_t run = i;
        while (run < text.size() && is_digit(text[run])) ++run;
        const std::size_t digits = run - i;
        if ((digits == 1 || digits == 2) && run + 2 < text.size() && text[run] == ':' && is_digit(text[run + 1]) &&
            is_digit(text[run + 2])) {
            std::size_t end = run + 3;
            if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) {
                end += 1;
                while (end < text.size() && is_digit(text[end])) ++end;
            }
            if (end == text.size() || (!is_digit(text[end]) && text[end] != ':')) {
                const double minutes = decimal(text.substr(i, digits));
                const double seconds = decimal(text.substr(run + 1, end - run - 1));
                stamps.push_back(Stamp{i, end, minutes * 60.0 + seconds});
                i = end;
                continue;
            }
        }
        i = run;
    }
    return stamps;
}

std::vector<Beat> split(std::string_view text, double start, double end) {
    std::vector<std::string> blocks;
    std::size_t at = 0;
    bool first_line = true;
    while (at <= text.size()) {
        std::size_t stop = text.find('\n', at);
        const bool last = stop == std::string_view::npos;
        if (last) stop = text.size();
        std::string_view line = text.substr(at, stop - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!(last && line.empty() && !first_line) && trim(line) != "---") {
            const auto lead = line.find_first_not_of(" \t\r\n\f\v");
            const bool heading = lead != std::string_view::npos && line[lead] == '#';
            if (first_line || heading || blocks.empty()) blocks.emplace_back();
            blocks.back().append(line);
            blocks.back() += '\n';
        }
        first_line = false;
        if (last) break;
        at = stop + 1;
    }
    std::vector<Beat> beats;
    for (const std::string& block : blocks) {
        std::string body = trim(block);
        if (body.empty()) continue;
        const std::vector<Stamp> stamps = clocks(body);
        Beat beat{std::move(body), start, end, start};
        if (stamps.size() == 1) {
            beat.start = beat.end = start + stamps[0].seconds;
        } else if (stamps.size() >= 2) {
            beat.start = start + stamps[0].seconds;
            beat.end = start + std::max(stamps[0].seconds, stamps[1].seconds);
        }
        beats.push_back(std::move(beat));
    }
    return beats;
}

std::vector<std::pair<double, double>> claim(const std::string& path, double duration_sec) {
    Store& kept = store();
    std::lock_guard guard(kept.lock);
    Motion& motion = kept.motions[path];
    if (motion.watching) return {};
    if (!std::isfinite(duration_sec) || duration_sec <= 0) return {};
    const double count = std::max(std::ceil(duration_sec / kPieceSeconds), 1.0);
    const auto n = static_cast<std::size_t>(std::min(count, 1.0e6));
    const double q = duration_sec / static_cast<double>(n);
    std::vector<std::pair<double, double>> pieces;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = q * static_cast<double>(i);
        const double b = i + 1 == n ? duration_sec : q * static_cast<double>(i + 1);
        double covered = 0;
        for (const Span& span : motion.watched) covered += std::max(0.0, std::min(span.end, b) - std::max(span.start, a));
        if (covered >= 0.9 * (b - a)) continue;
        pieces.emplace_back(a, b);
    }
    motion.watching = !pieces.empty();
    return pieces;
}

void release(const std::string& path) {
    Store& kept = store();
    std::lock_guard guard(kept.lock);
    if (auto found = kept.motions.find(path); found != kept.motions.end()) found->second.watching = false;
}

void remember(const std::string& path, std::string_view beats_text, double start, double end) {
    std::vector<Beat> beats = split(beats_text, start, end);
    if (beats.empty()) return;
    Store& kept = store();
    std::lock_guard guard(kept.lock);
    Motion& motion = kept.motions[path];
    std::erase_if(motion.watched, [&](const Span& span) { return span.start >= start && span.end <= end; });
    motion.watched.push_back(Span{start, end, std::move(beats)});
    std::stable_sort(motion.watched.begin(), motion.watched.end(),
                     [](const Span& x, const Span& y) { return std::isless(x.start, y.start); });
}

std::optional<BeatsText> beats_over(const std::string& path, double from, double to, double shift) {
    std::vector<Beat> taken;
    {
        Store& kept = store();
        std::lock_guard guard(kept.lock);
        auto found = kept.motions.find(path);
        if (found == kept.motions.end()) return std::nullopt;
        for (const Span& span : found->second.watched) {
            for (const Beat& beat : span.beats) {
                if (beat.start <= to + kWiden && beat.end >= from - kWiden) taken.push_back(beat);
            }
        }
    }
    std::string text;
    for (const Beat& beat : taken) {
        const std::string written = rewritten(beat, shift);
        if (text.size() + written.size() > kBeatsLimit) return BeatsText{trim_end(std::move(text)), true};
        text += written;
        text += "\n\n";
    }
    text = trim_end(std::move(text));
    if (text.empty()) return std::nullopt;
    return BeatsText{std::move(text), false};
}

void attach(Json& result, const std::string& path, double from, double to) {
    bool watching = false;
    std::vector<std::pair<double, double>> uncovered;
    {
        Store& kept = store();
        std::lock_guard guard(kept.lock);
        auto found = kept.motions.find(path);
        if (found == kept.motions.end()) return;
        watching = found->second.watching;
        const double steps = std::ceil((to - from) / kPointStep);
        const auto n = std::isfinite(steps) && steps > 0 ? static_cast<std::size_t>(std::min(steps, 1.0e7)) : 0;
        for (std::size_t i = 0; i <= n; ++i) {
            const double p = std::min(from + kPointStep * static_cast<double>(i), to);
            const bool covered = std::any_of(found->second.watched.begin(), found->second.watched.end(),
                                             [p](const Span& s) { return p + kNudge >= s.start && p <= s.end + kNudge; });
            if (covered) continue;
            const double next = std::min(p + kPointStep, to);
            if (!uncovered.empty() && uncovered.back().second >= p - kNudge) {
                uncovered.back().second = next;
            } else {
                uncovered.emplace_back(p, next);
            }
        }
    }
    Json motion = Json::object();
    if (auto beats = beats_over(path, from, to, 0)) {
        motion["watched"] = beats->text;
        motion["read"] = std::string(kRead);
        if (beats->cut) motion["more"] = std::string(kMore);
    }
    if (!uncovered.empty()) {
        std::string spans;
        for (const auto& [a, b] : uncovered) {
            if (!spans.empty()) spans += ", ";
            spans += fmt::format("{:.2f}-{:.2f} s", a, b);
        }
        motion["unwatched"] = spans + ": " +
                              (watching ? "being watched now; look again in a minute to read it"
                                        : "not watched; watch_media the reference over them");
    }
    if (!motion.empty()) result["reference_motion"] = std::move(motion);
}

void watch_unless_watched(const watch_tool::WatchEnv& env, const std::string& path, double duration_sec) {
    if (env.app == nullptr || !env.state) return;
    auto session = state::session_of(env.app->managed(), *env.state);
    if (!session) return;
    std::vector<std::pair<double, double>> pieces = claim(path, duration_sec);
    if (pieces.empty()) return;
    watch_tool::WatchEnv detached{env.app, session->shared_state(), env.clock, {}};
    runtime::spawn(watch_task(std::move(detached), path, std::move(pieces)));
}

void clear_store() {
    Store& kept = store();
    std::lock_guard guard(kept.lock);
    kept.motions.clear();
}

}  // namespace tavik::commands::agent_tools::reference_motion
