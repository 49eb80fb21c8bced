#pragma once
// Generated results of a personal project's AI Studio workspaces, frozen for
// a copy into a team. The server cannot read the personal project's folder,
// so every completed image or video result a workspace refers to is copied
// into the copy's own files folder under its SHA-256 (content-addressed: the
// same bytes are stored once whatever refers to them), and the output is
// pointed at it with a "team-remote" media reference.
//
//   std::map<std::string, FrozenCopyFile> frozen;
//   auto done = freeze_generated_outputs(workspace, project_root, files_dir, local_only, frozen);

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"

namespace tavik::commands::project::team_copy {

// 5 GiB: the largest generated file a copy carries.
inline constexpr std::uint64_t kMaxFrozenBytes = 5ULL * 1024 * 1024 * 1024;
inline constexpr std::size_t kFreezeReadBytes = 1024 * 1024;

// One frozen file: where it lies (the files folder joined with its SHA-256)
// and what is sent with it: "content_type", "display_name", "file_id"
// ("copy-" + sha256), "sha256" and "size_bytes".
struct FrozenCopyFile {
    std::string path;
    nlohmann::json metadata;

    friend bool operator==(const FrozenCopyFile&, const FrozenCopyFile&) = default;
};

struct FrozenDigest {
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::uint64_t size_bytes = 0;
};

template <class T>
using Frozen = std::expected<T, std::string>;

// Copies `source` to `destination` (created or truncated, 0600) in 1 MiB
// reads, hashing what it copies, and flushes it to stable storage. Between 1
// byte and 5 GiB: the size is checked from the metadata before anything is
// read and again from the bytes actually read, so a file that grows while it
// is copied is still refused. Failures are the message to show.
Frozen<FrozenDigest> freeze_file(const std::filesystem::path& source, const std::filesystem::path& destination);

// Freezes every completed image and video output of one workspace document
// (its "pages" → "graph" → "nodes" → "data" → "attempts" → "outputs", or the
// older "results" form, converted in place to one attempt) into
// `files_dir`, adds their records to `frozen` (by file id; the first record
// of a content stays) and points each output's "mediaRef" at its frozen
// copy. Unless `local_only`, an output the server already holds (authority
// "team-remote") is left alone. Only files inside the canonical project
// folder are taken. Blocking; the document is rewritten in place.
Frozen<void> freeze_generated_outputs(nlohmann::json& document, const std::filesystem::path& project_root,
                                      const std::filesystem::path& files_dir, bool local_only,
                                      std::map<std::string, FrozenCopyFile>& frozen);

}  // namespace tavik::commands::project::team_copy

template <>
struct tavik::json::Codec<tavik::commands::project::team_copy::FrozenCopyFile>
    : tavik::json::Record<tavik::commands::project::team_copy::FrozenCopyFile, "FrozenCopyFile"> {
    using T = tavik::commands::project::team_copy::FrozenCopyFile;
    static constexpr auto fields = std::tuple{field<"path">(&T::path), field<"metadata">(&T::metadata)};
};

// Compiled once, in team_copy_media.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::team_copy::FrozenCopyFile);
