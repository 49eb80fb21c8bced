#pragma once
// How AI studio media files are recognised: a media file's key is the stem
// of its file name made safe by `sanitize_segment`, and the cleanup keeps a
// file exactly when something durable names that key. The page, graphs and
// documents name media by id or by path; both forms reduce to the same key
// here, so a reference and the file it means always compare equal.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavik::commands::ai_studio_media {

using KeySet = std::set<std::string, std::less<>>;

// Every character (Unicode scalar value, not byte) that is not an ASCII
// letter, digit, "-", "." or "_" becomes one "_"; as many characters out as
// in. Bytes that are not UTF-8 count one character each.
std::string sanitize_segment(std::string_view text);

// The key of a file in a swept folder: its stem (as std::filesystem splits
// it, so ".DS_Store" is its own stem) when that stem is valid UTF-8, made
// safe. None for a name without a stem or with a stem that is not UTF-8.
std::optional<std::string> media_file_key(const std::filesystem::path& file_name);

// Adds the keys of every medium `value` refers to, at any depth: an "id"
// string whole, and the file-name stem of a "filePath", "thumbnailPath" or
// scheme-less "url" string. Never fails.
void collect_graph_stems(const nlohmann::json& value, KeySet& keys);

// The texts of `paths` worth a file-system check (not empty, no URL scheme),
// in order.
std::vector<std::string> missing_media_candidates(const std::vector<std::string>& paths);

// Whether `path` exists; a failed check counts as missing. It touches the
// disk, so callers run it on the blocking pool.
bool media_path_exists(const std::string& path);

}  // namespace tavik::commands::ai_studio_media
