#pragma once
// LUT files of a synced project. A colour grade names its LUT by an absolute
// path on this machine; peers get "${WORKSPACE}/" followed by a portable key
// instead: the project-relative path of a LUT inside the project, or a key
// under ".tavik/luts" for one outside it (the media pass carries the file).
//
//   auto pairs = lut_files_in(sequences, project);   // sorted by key
//   luts_to_keys(sequences, pairs);                  // outgoing
//   luts_to_paths(sequences, root);                  // incoming

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project::project_sync_lut_files {

inline constexpr std::string_view kWorkspacePrefix = "${WORKSPACE}/";
inline constexpr std::string_view kOutsideLutFolder = ".tavik/luts";

struct LutFile {
    std::string key;
    std::filesystem::path path;

    friend bool operator==(const LutFile&, const LutFile&) = default;
};

// Every string under a member named "input_lut", at any depth.
void visit_luts(nlohmann::json& value, const std::function<void(nlohmann::json&)>& visitor);
void visit_luts(const nlohmann::json& value, const std::function<void(const nlohmann::json&)>& visitor);

std::vector<LutFile> lut_files_in(const nlohmann::json& sequences, const types::ProjectState& project);
// `used` holds the keys already taken, lower-cased.
std::string outside_key(const std::filesystem::path& path, const std::set<std::string>& used);
void luts_to_keys(nlohmann::json& sequences, const std::vector<LutFile>& pairs);
// A reference whose key is not portable becomes null: a peer cannot point a
// grade outside the project.
void luts_to_paths(nlohmann::json& sequences, const std::filesystem::path& root);

}  // namespace tavik::commands::project::project_sync_lut_files
