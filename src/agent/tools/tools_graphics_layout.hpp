#pragma once
// What a viewer reads as broken in an HTML graphic, in one list: layout
// faults the page's own audit reports that last from one sample to the next,
// counters that reset, eases that stop and restart, and still moments that
// wait too long. The preview tool and the graphic authoring tools attach the
// list to their results. Blocking (up to 40 page audits plus the page
// evaluations of the lurch and still checks): run it on a blocking worker.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::tools_graphics_layout {

// The audits per call: ceil(duration / 0.05) samples, at least 2, at most 40.
inline constexpr std::size_t kMinSamples = 2;
inline constexpr std::size_t kMaxSamples = 40;
inline constexpr double kSampleSpacingSecs = 0.05;

inline constexpr std::string_view kLayoutNote =
    "a viewer reads these as broken: fix each with update_graphic, then preview again";

// One page audit: the graphic second and the issue objects the page reported
// for it, in the page's order.
struct AuditSample {
    double time_secs = 0;
    std::vector<nlohmann::json> issues;
};

// The sample seconds of a graphic `duration_sec` long: the centres of n equal
// slices.
std::vector<double> sample_times(double duration_sec);

// The issues that last from one sample to the next, each once (by kind and
// element), with "at_sec" of the first sample it was seen lasting in and
// without "at" and "node".
std::vector<nlohmann::json> persistent_issues(const std::vector<AuditSample>& samples);

// Persistent, reset, lurch and still issues of the graphic, in that order;
// none when a page audit failed or did not answer a JSON array (the caller
// then attaches nothing).
std::optional<std::vector<nlohmann::json>> layout_issues(const std::filesystem::path& graphic_path,
                                                         double duration_sec);

// Sets "layout_issues" and "layout_note" on `result` (an object) when
// `issues` holds at least one; otherwise leaves it as it is.
void attach(nlohmann::json& result, const std::optional<std::vector<nlohmann::json>>& issues);

}  // namespace tavik::commands::agent_tools::tools_graphics_layout

namespace tavik::commands::agent_tools::tools_graphics {

// `layout_issues` on a blocking worker, for the authoring tools; none as
// well when the worker fails (defined in tools_graphics_audit.cpp).
runtime::Task<std::optional<std::vector<nlohmann::json>>> audit_layout(std::filesystem::path graphic_path,
                                                                       double duration_sec);

}  // namespace tavik::commands::agent_tools::tools_graphics
