#pragma once
// The identity of a proxy file: the key that names the proxy of exactly one
// source file, probed facts and profile, and what each profile writes.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"
#include "types/media.hpp"
#include "types/proxy_profile.hpp"
#include "utils/hash.hpp"

namespace tavik::mlt_engine::proxy {

// The tag that enters every proxy's identity, and the container's extension.
std::string_view preset_tag(types::ProxyProfile profile);
std::string_view extension(types::ProxyProfile profile);

// Feeds the byte count (u64, little-endian) and then the bytes, so that
// neighbouring fields can never run into each other.
void hash_bytes(utils::Blake3& hasher, std::string_view bytes);

// The 64 hex digits naming `item`'s proxy for `profile`: BLAKE3 over the
// profile's tag, the source's canonical path, its file status, its first and
// last 64 KiB, the probed geometry and the colour metadata. Any file error
// is the result. Blocking: reads up to 128 KiB.
std::expected<std::string, std::error_code> proxy_cache_key(const types::MediaItem& item,
                                                            types::ProxyProfile profile);

// <cache_dir>/<key>.<extension>; Io "cannot fingerprint proxy source {}: {}".
Result<std::filesystem::path> proxy_path_for(const std::filesystem::path& cache_dir, const types::MediaItem& item,
                                             types::ProxyProfile profile);

}  // namespace tavik::mlt_engine::proxy
