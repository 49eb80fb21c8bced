#pragma once
// Reading a legacy single-file project into the project model: `.tavik`
// timeline-language text (with its optional `<stem>.tavik.meta` sidecar for
// what the text cannot carry) or a `.tavikproj` JSON project document.
// Nothing is written; both files are read under the legacy size cap.
//
//   auto project = co_await load_legacy_project("/films/show.tavik");

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"

namespace tavik::bridge::sidecar {
struct AppMeta;
}

namespace tavik::commands::project {

// Io "read legacy {path}: {error}" when the file cannot be read, is larger
// than the cap or is not UTF-8; Io "Unsupported legacy format (expected
// .tavik or .tavikproj)" for any other extension (looked at after reading);
// the parse errors of the two readers below.
runtime::Task<Result<types::ProjectState>> load_legacy_project(std::filesystem::path path);

// ProjectCorrupted "Failed to parse .tavik: {}" or "Bridge conversion error:
// {}"; a sidecar never fails the read. Blocks on the sidecar read.
Result<types::ProjectState> parse_tavik_text(const std::filesystem::path& path, std::string_view text);

// The sidecar beside `path`, or none: missing, unreadable, too large or not
// UTF-8 are silent; one that does not parse logs a warning.
std::optional<bridge::sidecar::AppMeta> read_sidecar_if_present(const std::filesystem::path& path);

// A whole project document. A repeated key keeps its last value; media
// items written without a `clip_name` key take their file name as clip
// name. ProjectCorrupted "Failed to parse legacy project: {}".
Result<types::ProjectState> parse_tavikproj_json(std::string_view text);

}  // namespace tavik::commands::project
