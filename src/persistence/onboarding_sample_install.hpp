#pragma once
// Installing the onboarding sample as a new managed project, and landing its
// example still in the AI studio results of a window that has it open.
//
//   auto installed = co_await onboarding_install_sample(app, client, "My first cut");

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/project/onboarding_sample.hpp"
#include "utils/json/value.hpp"

namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::project {

struct InstalledSample {
    std::string root;  // the new project folder
    nlohmann::json workspaces;  // the sample's `.tavik/onboarding-sample.json`, or null
};

// The body of a double-quoted string of the project text: backslash,
// double quote, line feed, carriage return and tab escaped, in that order.
std::string tavik_string_escape(std::string_view text);

// Whether a manifest path may land inside the project: non-empty, relative,
// ordinary names only (no `..`, no leading `.` component, no NUL); empty and
// later `.` components are skipped. The components, or none.
std::optional<std::vector<std::string>> sample_path_components(std::string_view path);

// A new empty folder `<managed projects folder>/<name>` (or "<name> <n>"),
// skipping locations the catalogue already knows.
runtime::Task<Result<std::filesystem::path>> claim_sample_root(platform::AppHandle& app, std::string name);

// Copies the cached files into `root`, points the project text at it, names
// it, forks its identity and answers the workspaces document.
runtime::Task<std::expected<nlohmann::json, std::string>> fill_sample_root(const server::SampleBundle& manifest,
                                                                          std::filesystem::path cache_dir,
                                                                          std::filesystem::path root,
                                                                          std::string name);

// IPC: installs the sample under `name`; null when no sample is offered.
runtime::Task<std::expected<std::optional<InstalledSample>, std::string>> onboarding_install_sample(
    platform::AppHandle* app, std::shared_ptr<server::TavikServerClient> client, std::string name);

// IPC: copies the sample's example still into the AI studio results of the
// calling window's project, once; answers the landed file's path.
runtime::Task<Result<std::string>> onboarding_land_example(std::shared_ptr<state::ProjectSession> session);

}  // namespace tavik::commands::project

namespace tavik::json {

template <>
struct Codec<commands::project::InstalledSample> : Record<commands::project::InstalledSample, "InstalledSample"> {
    using S = commands::project::InstalledSample;
    static constexpr auto fields = std::tuple{field<"root">(&S::root), field<"workspaces">(&S::workspaces)};
};

}  // namespace tavik::json

// Compiled once, in onboarding_sample_install.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::InstalledSample);
