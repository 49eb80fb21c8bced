#pragma once
// Bringing files into a project folder, and the naming and safety rules for
// every file that code of ours puts there: a plain safe name, a free
// numbered name when the plain one is taken, relative destinations that
// never leave the root nor enter `.tavik`, and taking a quarantined file
// back out of `.orphans` before anything copies or links it again.
//
//   auto dest = import::unique_destination_in_dir(root, import::safe_import_file_name(name));
//   if (auto ok = import::reject_unsafe_relative_dir(relative); !ok) return ok.error();

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "types/project_dir.hpp"

namespace tavik::commands::project::import {

inline constexpr std::string_view kFallbackImportName = "AI Studio Result.bin";

// The highest number a numbered name takes ("clip (999).mov").
inline constexpr int kMaxNameNumber = 999;

// A plain file name safe to create inside a folder, from a name or path as
// the page gave it: its last component (invalid UTF-8 replaced), without the
// characters " * / : < > ? \ | (and NUL, which no file name can hold), every
// run of white space folded to one space and both ends trimmed. A path
// without a last component ("", "/", "a/.."), and a result that is empty,
// "." or "..", give the fallback name.
std::string safe_import_file_name(std::string_view desired);

// The n-th numbered form of a file name: "clip (2).mov", "README (2)",
// "archive.tar (2).gz". The extension is what follows the last dot, unless
// that dot is the first character (".env" has none).
std::string numbered_file_name(std::string_view file_name, int n);

// Whether no entry, not even a dangling link, is at `path` (an error
// reading the entry counts as free).
bool entry_is_free(const std::filesystem::path& path);

// `file_name` inside `dir` when free, else the first free numbered name for
// n = 2 … 999. Io "Too many name collisions in destination folder" when all
// are taken. The answer is only a candidate: callers create it with an
// operation that refuses an existing entry.
Result<std::filesystem::path> unique_destination_in_dir(const std::filesystem::path& dir,
                                                        std::string_view file_name);

// Refuses a relative destination that could leave the project root or
// enter `.tavik` (in any letter case): a root, a `..` component or a
// `.tavik` component give Io "Destination must stay inside the project root
// and outside .tavik". `.` components and the empty path pass.
Result<void> reject_unsafe_relative_dir(const std::filesystem::path& relative_dir);

// Moves `.orphans/<name>` beside `path` back to `path` when it is a regular
// file there, never replacing an entry at `path`. True when it did.
bool restore_from_orphans(const std::filesystem::path& path);

// The request of `import_media_to_project`.
struct ImportMediaRequest {
    std::string project_root;
    std::vector<std::string> paths;
    std::optional<types::ImportMode> mode;  // link when absent

    friend bool operator==(const ImportMediaRequest&, const ImportMediaRequest&) = default;
};

// One source that was not imported: its path as given and the display text
// of the error that stopped it.
struct ImportFailure {
    std::string path;
    std::string reason;

    friend bool operator==(const ImportFailure&, const ImportFailure&) = default;
};

struct ImportMediaResult {
    std::vector<types::ImportRecord> records;
    std::vector<ImportFailure> failures;

    friend bool operator==(const ImportMediaResult&, const ImportMediaResult&) = default;
};

// Blocking: the link and copy modes of an import, under the root's
// workspace lifecycle lock (tried, never waited for).
Result<ImportMediaResult> run_import(const ImportMediaRequest& request);

}  // namespace tavik::commands::project::import

namespace tavik::json {

template <>
struct Codec<commands::project::import::ImportMediaRequest>
    : Record<commands::project::import::ImportMediaRequest, "ImportMediaRequest"> {
    using R = commands::project::import::ImportMediaRequest;
    static constexpr auto fields = std::tuple{
        field<"project_root">(&R::project_root),
        field<"paths">(&R::paths),
        field<"mode">(&R::mode).with_default(),
    };
};

template <>
struct Codec<commands::project::import::ImportFailure>
    : Record<commands::project::import::ImportFailure, "ImportFailure"> {
    using R = commands::project::import::ImportFailure;
    static constexpr auto fields = std::tuple{
        field<"path">(&R::path),
        field<"reason">(&R::reason),
    };
};

template <>
struct Codec<commands::project::import::ImportMediaResult>
    : Record<commands::project::import::ImportMediaResult, "ImportMediaResult"> {
    using R = commands::project::import::ImportMediaResult;
    static constexpr auto fields = std::tuple{
        field<"records">(&R::records),
        field<"failures">(&R::failures),
    };
};

}  // namespace tavik::json

// Compiled once, in import.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::import::ImportMediaRequest);
TAVIK_JSON_EXTERN(tavik::commands::project::import::ImportFailure);
TAVIK_JSON_EXTERN(tavik::commands::project::import::ImportMediaResult);
