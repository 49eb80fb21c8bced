#pragma once
// What a language model may touch of the open project's files, and how much
// of them one tool result carries.
//
// The agent names files by project-relative paths it wrote itself, so every
// path is untrusted: `resolve_checked` keeps it inside the project folder,
// out of hidden and internal folders (the managed `.tavik` folder has tools
// of its own), away from symbolic links at any component, and away from
// names that are not plain text. A check by name leaves a gap in which a
// folder can be swapped for a link, so the readers here open what was
// resolved with no link allowed anywhere in its path (utils::no_links): a
// swap between the check and the open fails the open instead of leading out.
//
// Tool results must stay small, so nothing here hands over a whole file or
// listing: a page of text is at most 8000 characters (Unicode scalar values,
// the unit every offset and limit given to the model counts in) with the
// whole file's character count and SHA-256, and a page of entries at most
// 100 entries and 49,152 bytes. `read_page` streams the file through a
// fixed buffer whatever its size up to 64 MiB and refuses a file that
// changed while it was read, so a page never mixes two states.
//
// The trash command of the page uses `resolve`, `read_text`, `digest` and
// `modified_stamp` too: an agent deletion names the digest or stamp it read,
// and the file must still match it.
//
// Every failure is a short sentence for the model or the operating system's
// error text; nothing here writes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::commands::agent_tools::project_files_io {

inline constexpr std::size_t kMaxPathBytes = 1024;
inline constexpr std::size_t kMaxComponents = 16;
inline constexpr std::uint64_t kPageCharacters = 8000;
inline constexpr std::uintmax_t kWholeTextBytes = 1'048'576;
inline constexpr std::uintmax_t kScanBudgetBytes = 67'108'864;
inline constexpr std::size_t kScanBuffer = 16'384;
inline constexpr std::size_t kEntriesPerPage = 100;
inline constexpr std::size_t kPageBytes = 49'152;
inline constexpr std::size_t kWalkEntries = 2000;
inline constexpr std::size_t kWalkDepth = 16;
inline constexpr std::size_t kMaxQueryBytes = 512;
inline constexpr std::size_t kMaxHits = 100;
inline constexpr std::uintmax_t kContentBudgetBytes = 8'388'608;
inline constexpr std::size_t kPreviewCharacters = 500;

inline constexpr std::string_view kHiddenPathMessage =
    "hidden/internal paths require their domain tools; for generated AI Studio media use get_canvas_state and read "
    "outputs[].url (shown_output_id identifies the displayed take), not .tavik storage paths; for project metadata "
    "use inspect_project_catalog";

struct Refused {
    std::string message;
};

// A component that does not exist: the system's error text and the
// component's zero-based index, from which a caller can name the deepest
// folder that does.
struct MissingComponent {
    std::string error;
    std::size_t index = 0;
};

// The canonical root followed by the path's components (itself not
// canonicalised: its last component may be missing when that was allowed).
using ResolveOutcome = std::variant<std::filesystem::path, Refused, MissingComponent>;

// `relative` below `root`, checked component by component; metadata is read
// without following links. With `allow_missing` a missing last component is
// resolved (a file to create).
ResolveOutcome resolve_checked(const std::filesystem::path& root, std::string_view relative, bool allow_missing);

// `resolve_checked` with the missing outcome as a plain message.
std::expected<std::filesystem::path, std::string> resolve(const std::filesystem::path& root, std::string_view relative,
                                                          bool allow_missing);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string digest(std::string_view bytes);

// RFC 3339 in the local time zone with whole seconds, "Z" for a zero offset
// ("2026-03-01T14:05:09+01:00").
std::string modified_stamp(std::chrono::system_clock::time_point time);

// A whole UTF-8 text file of at most 1 MiB with no zero byte.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path);

// Fills up to `size` bytes at `into`; 0 at the end of the input.
using ByteReader = std::function<std::expected<std::size_t, std::string>(char* into, std::size_t size)>;

// A page of text, {"characters", "next_offset", "offset", "sha256", "text"}:
// the characters from `offset` on, at most min(limit, 8000), with the whole
// input's character count and digest. `scan_page` reads any input to its
// end; `read_page` a regular file that must not change while it is read;
// `partial` a text already in memory.
std::expected<nlohmann::json, std::string> scan_page(const ByteReader& reader, std::uint64_t offset,
                                                     std::uint64_t limit);
std::expected<nlohmann::json, std::string> read_page(const std::filesystem::path& path, std::uint64_t offset,
                                                     std::uint64_t limit);
std::expected<nlohmann::json, std::string> partial(std::string_view text, std::uint64_t offset, std::uint64_t limit);

// A page of entries, {"entries", "next_offset"}, from `offset` on.
std::expected<nlohmann::json, std::string> page(const std::vector<nlohmann::json>& entries, std::uint64_t offset);

// Every visible file and folder of the project, {"bytes", "kind",
// "modified", "path"}, sorted by path; `truncated` when the walk stopped
// at its 2000 listing entries. Links, hidden names and paths the guard
// would refuse are left out.
struct Discovery {
    std::vector<nlohmann::json> entries;
    bool truncated = false;
};
std::expected<Discovery, std::string> discover(const std::filesystem::path& root);

// The discovered entries whose path holds `query` (any letter case), or in
// `content` mode the first line holding it of each text file, {"line",
// "path", "preview"}: {"entries", "truncated"}, one page only.
std::expected<nlohmann::json, std::string> search(const std::filesystem::path& root, std::string_view query,
                                                  bool content);

// The operating system's text for an error number ("No such file or
// directory"), as the model is shown it.
std::string system_text(int error);

}  // namespace tavik::commands::agent_tools::project_files_io
