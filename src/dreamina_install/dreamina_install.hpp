#pragma once
// The managed copy of the Dreamina command-line tool ("dreamina-canvas").
//
// Layout under the root that `dreamina::dreamina_root()` names:
//   <version>/dreamina-canvas     one folder per installed version
//   <version>/.download-<uuid>    an install's temporary, removed after it
//   state/                        given to the tool as DREAMINA_CANVAS_STATE_DIR
//   downloads/                    job outputs of the command runner
//   .update-checked               only its modification time is read back
//
// The tool is code we run, so nothing downloaded is made executable or
// started unless its version and artefact have a reviewed size and SHA-256
// in the table the caller hands in. The release manifest only names the
// version; it never supplies sizes or digests of its own, because a host
// that can change the artefact could change those too.

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"

namespace tavik::dreamina {

std::optional<std::filesystem::path> managed_state_dir();
std::optional<std::filesystem::path> managed_downloads_dir();

// The release artefact for the platform this build targets, or none.
std::optional<std::string> artifact_file();

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    // "1.2.3" with white space around it; each part plain decimal digits,
    // optionally after one "+".
    static std::optional<Version> parse(std::string_view text);
    friend auto operator<=>(const Version&, const Version&) = default;
};

// The greatest version folder under `folder` holding a regular
// "dreamina-canvas" file, and that file's path.
std::optional<std::pair<Version, std::filesystem::path>> newest_in(const std::filesystem::path& folder);

// The manifest's "version" exactly as written (it names the folder).
std::expected<std::string, std::string> manifest_version(std::string_view text);

// The size and digest a reviewer confirmed for one release artefact.
struct ReviewedArtefact {
    std::string version;
    std::string artefact;
    std::uint64_t size = 0;
    std::string sha256_hex;  // 64 lower-case hexadecimal digits
};
using ReviewedTable = std::vector<ReviewedArtefact>;

// The table this build carries (see dreamina_reviewed_releases.cpp).
const ReviewedTable& reviewed_releases();

// The reviewed entry, or "Dreamina {version} has no reviewed checksum".
std::expected<ReviewedArtefact, std::string> reviewed_entry(const ReviewedTable& table,
                                                            std::string_view version,
                                                            std::string_view artefact);

// Nothing, or the message that names the digest actually computed.
std::expected<void, std::string> accept_checksum(const ReviewedArtefact& reviewed,
                                                 std::string_view computed_sha256_hex);

std::expected<void, std::string> accept_version_reply(std::string_view output,
                                                      std::string_view expected_version);

struct InstallProgress {
    std::string phase;  // "downloading" or "installing"
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;

    // {"id":"dreamina","phase":…,"received":…,"total":…|null}
    std::string to_json() const;
};
using InstallProgressFn = std::function<void(const InstallProgress&)>;

// Where releases come from and what of them may be run.
struct ReleaseSource {
    std::string base;  // "/version.json" and "/<artefact>" are appended
    ReviewedTable reviewed;
};

// The configured release base (TAVIK_DREAMINA_RELEASE_BASE) with this
// build's reviewed table.
ReleaseSource configured_release_source();

runtime::Task<std::expected<std::filesystem::path, std::string>> install_latest_into(
    std::filesystem::path root, ReleaseSource source, InstallProgressFn progress, bool refresh);

runtime::Task<std::expected<std::filesystem::path, std::string>> ensure_installed(
    InstallProgressFn progress);

using StampClock = std::filesystem::file_time_type::clock;
bool update_due(std::optional<StampClock::time_point> last_check, StampClock::time_point now);

// The daily refresh of an existing install; its outcome goes into the stamp.
runtime::Task<void> update_if_due(ReleaseSource source);

// Tests shorten the time the version probe may take (30 s otherwise).
void set_version_probe_limit_for_tests(std::chrono::milliseconds limit);

// Tests stand their own table in for the build's in
// `configured_release_source`; none restores the build's.
void set_reviewed_releases_for_tests(std::optional<ReviewedTable> table);

}  // namespace tavik::dreamina
