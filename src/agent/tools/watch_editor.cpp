#include "agent/tools/watch_editor.hpp"

#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tavik::commands::agent_tools::watch_editor {

using Json = nlohmann::json;

const std::string_view kRead =
    "An editor saw this cut once, with its sound, told nothing about it. shots: what it saw, in order. edit_notes: "
    "each moment that loses the viewer, with its fix; [] when none. Fix each on the timeline, then watch_timeline "
    "with editor true again. Keep a noted moment only when the user asked for it or it holds the feeling the piece "
    "is made for, and say which and why. A length the user asked for is no reason: the cut runs as long as its "
    "beats play, and when the takes fall short you say which beats it lacks.";

namespace {

constexpr double kSpare = 0.1;

// The element's time counted from the window start: a missing or
// non-number value counts as 0; none when it cannot lie in the window.
std::optional<double> offset_of(const Json& element, const char* key, double window_length) {
    auto found = element.find(key);
    if (found == element.end() || !found->is_number()) return 0.0;
    const double value = found->get<double>();
    if (!std::isfinite(value) || value < -kSpare || value > window_length + kSpare) return std::nullopt;
    return value;
}

std::string trimmed_text(const Json& element, const char* key) {
    auto found = element.find(key);
    if (found == element.end() || !found->is_string()) return {};
    const std::string& text = found->get_ref<const std::string&>();
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

double hundredths(double value) { return std::round(value * 100.0) / 100.0; }

const Json* array_of(const Json& answer, const char* key) {
    if (!answer.is_object()) return nullptr;
    auto found = answer.find(key);
    return found != answer.end() && found->is_array() ? &*found : nullptr;
}

}  // namespace

void fill(Json& result, const Json& answer, double window_start, double window_length) {
    Json shots = Json::array();
    if (const Json* listed = array_of(answer, "shots")) {
        for (const Json& element : *listed) {
            if (!element.is_object()) continue;
            auto start = offset_of(element, "start", window_length);
            auto end = offset_of(element, "end", window_length);
            if (!start || !end) continue;
            shots.push_back(Json{{"start_sec", hundredths(*start + window_start)},
                                 {"end_sec", hundredths(*end + window_start)},
                                 {"what", trimmed_text(element, "what")}});
        }
    }
    Json notes = Json::array();
    if (const Json* listed = array_of(answer, "edit_notes")) {
        for (const Json& element : *listed) {
            if (!element.is_object()) continue;
            auto start = offset_of(element, "start", window_length);
            auto end = offset_of(element, "end", window_length);
            if (!start || !end) continue;
            const double from = *start + window_start;
            const double to = *end + window_start;
            notes.push_back(Json{{"kind", trimmed_text(element, "kind")},
                                 {"start_sec", hundredths(from)},
                                 {"end_sec", hundredths(to)},
                                 {"text", fmt::format("{:.2f}-{:.2f} s: {} Fix: {}", from, to,
                                                      trimmed_text(element, "what"), trimmed_text(element, "fix"))}});
        }
    }
    result["shots"] = std::move(shots);
    result["edit_notes"] = std::move(notes);
    std::string read(kRead);
    if (window_start > 0) {
        read += fmt::format(": Seconds inside each fix count from the window start: add {:.2f} s.", window_start);
    }
    result["read"] = std::move(read);
}

}  // namespace tavik::commands::agent_tools::watch_editor
