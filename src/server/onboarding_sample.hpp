#pragma once
// The onboarding sample manifest as the product server hands it out, and
// the verified download of its files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"

namespace tavik::server {

struct SampleFile {
    std::string path;    // where the file lands in the project, '/'-separated
    std::string blake3;  // 64 hexadecimal digits; also its name in the cache
    std::string url;     // fetched without credentials

    friend bool operator==(const SampleFile&, const SampleFile&) = default;
};

struct SampleBundle {
    std::string name;
    std::vector<SampleFile> files;

    friend bool operator==(const SampleBundle&, const SampleBundle&) = default;
};

class TavikServerClient;

// GET /v0/onboarding/sample with the signed-in user's token: the sample
// manifest, or none when the server offers no sample (404). The plain form
// runs inside the request frame (one re-authentication after a 401).
runtime::Task<std::expected<std::optional<SampleBundle>, ServerError>> onboarding_sample_once(
    const TavikServerClient& client);
runtime::Task<std::expected<std::optional<SampleBundle>, ServerError>> onboarding_sample(
    const TavikServerClient& client);

// Downloads `url` without credentials into `destination`, through a partial
// file beside it that is renamed into place only when its BLAKE3 digest (64
// lower-case digits) equals `expected_blake3`, when given. A mismatch is the
// network error "downloaded media content hash mismatch". The body may not
// grow past MAX_SAMPLE_MEDIA_BYTES.
inline constexpr std::uint64_t MAX_SAMPLE_MEDIA_BYTES = 8ULL << 30;
runtime::Task<std::expected<void, ServerError>> download_media_to_verified(std::string url,
                                                                           std::filesystem::path destination,
                                                                           std::optional<std::string> expected_blake3);

}  // namespace tavik::server

namespace tavik::json {

template <>
struct Codec<server::SampleFile> : Record<server::SampleFile, "SampleFile"> {
    using F = server::SampleFile;
    static constexpr auto fields =
        std::tuple{field<"path">(&F::path), field<"blake3">(&F::blake3), field<"url">(&F::url)};
};

template <>
struct Codec<server::SampleBundle> : Record<server::SampleBundle, "SampleBundle"> {
    using B = server::SampleBundle;
    static constexpr auto fields = std::tuple{field<"name">(&B::name), field<"files">(&B::files)};
};

}  // namespace tavik::json

// Compiled once, in onboarding_sample.cpp.
TAVIK_JSON_EXTERN(tavik::server::SampleFile);
TAVIK_JSON_EXTERN(tavik::server::SampleBundle);
