#pragma once
// Proxy files are written under a staging name beside their final one and
// probed before they are moved into place; this holds the staging names,
// the probe check that decides whether a proxy file is good for a media
// item, and the removal of incomplete files.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "types/proxy_profile.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::commands::proxy {

// <stem>.<32 hex of id>.tmp.<ext> beside `final_path` (".tmp" last when the
// path has no extension); "proxy" stands for a missing stem.
std::filesystem::path temp_path_for(const std::filesystem::path& final_path, const utils::Uuid& id);

// A part "tmp" (not the first) that is the last or second-to-last part and
// follows 32 hex digits.
bool is_staging_name(std::string_view file_name);

// The frame rate a proxy of `item` must have: the source's for quality, 24
// for the fast profiles.
double expected_proxy_rate(const types::MediaItem& item, types::ProxyProfile profile);

// Probes `path` and checks size, square pixels, rate, audio and duration
// against what `item` needs; EditRejected with the reason otherwise.
Result<void> validate_proxy_for_dimensions(const mlt::MltRuntime& runtime, const std::filesystem::path& path,
                                           const types::MediaItem& item, types::ProxyProfile profile,
                                           std::uint32_t width, std::uint32_t height);
// As above, at the size proxy_dimensions gives for `profile`.
Result<void> validate_proxy_for(const mlt::MltRuntime& runtime, const std::filesystem::path& path,
                                const types::MediaItem& item, types::ProxyProfile profile);

// Removes the file when it exists; a failed removal is logged, never raised.
runtime::Task<void> cleanup_incomplete(std::filesystem::path path);
runtime::Task<void> cleanup_all(std::vector<std::filesystem::path> paths);
// The synchronous form, for blocking callers.
void remove_incomplete(const std::filesystem::path& path);

// Removes the staging files a crashed run left in `folder`; a listing that
// fails ends the sweep silently.
void sweep_orphan_staging(const std::filesystem::path& folder);

}  // namespace tavik::commands::proxy
