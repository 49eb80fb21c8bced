#include "agent/tools/tools_graphics_layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "agent/tools/graphic_counts.hpp"
#include "agent/tools/graphic_lurches.hpp"
#include "agent/tools/graphic_stills.hpp"
#include "agent/tools/tools_graphics.hpp"
#include "html_composition/frames.hpp"

namespace tavik::commands::agent_tools::tools_graphics_layout {

namespace {

// Boxes of one element seen in neighbouring samples move a little with the
// animation; they count as the same place while every corner moved less
// than this many pixels.
constexpr double kSamePlacePixels = 5;

// Equal JSON values at `key`, or both absent; one absent is different.
bool same_member(const nlohmann::json& a, const nlohmann::json& b, std::string_view key) {
    const auto in_a = a.find(key);
    const auto in_b = b.find(key);
    if (in_a == a.end() || in_b == b.end()) return in_a == a.end() && in_b == b.end();
    return *in_a == *in_b;
}

bool same_json_type(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.is_number() && b.is_number()) return true;
    return a.type() == b.type();
}

// The same element: by node when both name one of the same JSON type, else
// by text.
bool same_element(const nlohmann::json& a, const nlohmann::json& b) {
    const auto node_a = a.find("node");
    const auto node_b = b.find("node");
    if (node_a != a.end() && node_b != b.end() && same_json_type(*node_a, *node_b)) return *node_a == *node_b;
    return same_member(a, b, "text");
}

const nlohmann::json* integer_box(const nlohmann::json& issue) {
    const auto at = issue.find("at");
    if (at == issue.end() || !at->is_array()) return nullptr;
    for (const nlohmann::json& entry : *at) {
        if (!entry.is_number_integer()) return nullptr;
    }
    return &*at;
}

double entry_value(const nlohmann::json& entry) {
    return entry.is_number_unsigned() ? double(entry.get<std::uint64_t>()) : double(entry.get<std::int64_t>());
}

// The same place: boxes of equal length whose entries differ by less than
// 5 pixels; a box that cannot be read leaves the place unknown, so the same.
bool same_place(const nlohmann::json& a, const nlohmann::json& b) {
    const nlohmann::json* box_a = integer_box(a);
    const nlohmann::json* box_b = integer_box(b);
    if (!box_a || !box_b) return true;
    if (box_a->size() != box_b->size()) return false;
    for (std::size_t i = 0; i < box_a->size(); ++i) {
        if (!(std::abs(entry_value((*box_a)[i]) - entry_value((*box_b)[i])) < kSamePlacePixels)) return false;
    }
    return true;
}

bool same_issue(const nlohmann::json& a, const nlohmann::json& b) {
    return same_member(a, b, "kind") && same_element(a, b) && same_place(a, b);
}

double layout_two_decimals(double seconds) {
    const std::string text = tools_graphics::fixed_text(seconds, 2);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end != text.c_str() ? value : seconds;
}

// One page audit read as issue objects; none when the page could not be
// audited or did not answer an array. Elements that are not objects carry
// no issue a check could read and are left out.
std::optional<std::vector<nlohmann::json>> layout_audited(const std::filesystem::path& graphic_path, double seconds) {
    const auto answer = html_composition_frames::audit(graphic_path, seconds);
    if (!answer) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(*answer, nullptr, false);
    if (!value.is_array()) return std::nullopt;
    std::vector<nlohmann::json> issues;
    issues.reserve(value.size());
    for (nlohmann::json& item : value) {
        if (item.is_object()) issues.push_back(std::move(item));
    }
    return issues;
}

}  // namespace

std::vector<double> sample_times(double duration_sec) {
    const double d = std::isfinite(duration_sec) && duration_sec > 0 ? duration_sec : 0;
    const double slices = std::ceil(d / kSampleSpacingSecs);
    const std::size_t n = slices <= double(kMinSamples)   ? kMinSamples
                          : slices >= double(kMaxSamples) ? kMaxSamples
                                                          : std::size_t(slices);
    std::vector<double> times;
    times.reserve(n);
    for (std::size_t i = 0; i < n; ++i) times.push_back(d * (double(i) + 0.5) / double(n));
    return times;
}

std::vector<nlohmann::json> persistent_issues(const std::vector<AuditSample>& samples) {
    std::vector<nlohmann::json> records;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        const AuditSample& now = samples[i];
        const AuditSample& next = samples[i + 1];
        for (const nlohmann::json& issue : now.issues) {
            if (!issue.is_object()) continue;
            const bool persists = std::ranges::any_of(next.issues, [&](const nlohmann::json& later) {
                return later.is_object() && same_issue(issue, later);
            });
            if (!persists) continue;
            const bool known = std::ranges::any_of(records, [&](const nlohmann::json& record) {
                return same_member(record, issue, "kind") && same_element(record, issue);
            });
            if (known) continue;
            nlohmann::json record = issue;
            record["at_sec"] = layout_two_decimals(now.time_secs);
            records.push_back(std::move(record));
        }
    }
    for (nlohmann::json& record : records) {
        record.erase("at");
        record.erase("node");
    }
    return records;
}

std::optional<std::vector<nlohmann::json>> layout_issues(const std::filesystem::path& graphic_path,
                                                         double duration_sec) {
    std::vector<graphic_counts::LayoutSample> samples;
    for (const double t : sample_times(duration_sec)) {
        auto issues = layout_audited(graphic_path, t);
        if (!issues) return std::nullopt;
        samples.push_back({t, std::move(*issues)});
    }
    const std::vector<graphic_counts::NumberReading> readings = graphic_counts::split(samples);

    std::vector<AuditSample> audits;
    audits.reserve(samples.size());
    for (graphic_counts::LayoutSample& sample : samples) audits.push_back({sample.time_secs, std::move(sample.items)});
    std::vector<nlohmann::json> found = persistent_issues(audits);

    // Each counter's readings in sample order, the counters in the order
    // first read.
    std::vector<std::pair<std::uint64_t, std::vector<std::pair<double, double>>>> counters;
    for (const graphic_counts::NumberReading& reading : readings) {
        auto counter = std::ranges::find_if(counters, [&](const auto& c) { return c.first == reading.node; });
        if (counter == counters.end()) counter = counters.insert(counters.end(), {reading.node, {}});
        counter->second.emplace_back(reading.time_secs, reading.value);
    }
    for (const auto& [node, values] : counters) {
        if (auto reset = graphic_counts::resets(values)) found.push_back(std::move(*reset));
    }

    for (nlohmann::json& lurch : graphic_lurches::issues(graphic_lurches::lurches(graphic_path))) {
        found.push_back(std::move(lurch));
    }
    for (nlohmann::json& wait : graphic_stills::waits(graphic_path, duration_sec)) found.push_back(std::move(wait));
    return found;
}

void attach(nlohmann::json& result, const std::optional<std::vector<nlohmann::json>>& issues) {
    if (!issues || issues->empty() || !result.is_object()) return;
    result["layout_issues"] = *issues;
    result["layout_note"] = kLayoutNote;
}

}  // namespace tavik::commands::agent_tools::tools_graphics_layout
