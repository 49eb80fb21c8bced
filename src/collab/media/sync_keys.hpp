#pragma once
// Which files the collaboration media commands move: the keys the AI studio
// graph and the storage shelf point at, the server records whose size needs
// repairing, which keys may enter the media bin, and whether Project Sync
// owns the project's folder (then it moves the files outside ".tavik").

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server::collab_media {
struct MediaEntry;
}

namespace tavik::commands::collab_media {

// 500 MiB: larger files are neither hashed nor uploaded.
inline constexpr std::uint64_t kUploadSizeLimit = 524'288'000;

// False for any key with a ".tavik" segment.
bool is_bin_eligible(std::string_view key);

// Every string value at any depth (member names are not visited).
void walk_strings(const nlohmann::json& value, const std::function<void(const std::string&)>& visit);

// The graph's references that `rel_path_for` turns into keys, plus the
// shelf's keys, without the storage documents.
std::set<std::string> collect_automatic_upload_refs(const nlohmann::json& graph, const std::filesystem::path& root,
                                                    const std::set<std::string>& shelf_keys);

// Whether the local catalogue says Project Sync owns the project's folder.
bool project_sync_owns_the_tree(platform::AppHandle& app, std::string_view project_id);

namespace result {

// Live server records with a hash whose local file has the same content
// but another size: their upload repairs the record. Blocking.
std::set<std::string> repairable_paths(const std::vector<server::collab_media::MediaEntry>& entries,
                                       const std::filesystem::path& root);

}  // namespace result

}  // namespace tavik::commands::collab_media
