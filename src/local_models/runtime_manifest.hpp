#pragma once
// The two ComfyUI runtime builds an executable package may name: their
// identifiers, the adapters each serves, their archives, the files whose
// size and SHA-256 identify an intact installation, and their licence files.
//
// Local execution needs a Windows x86-64 build with CUDA; on this platform
// nothing downloads, extracts or verifies a runtime build, and only `id`
// and `adapters` are consulted (by the executable-package check). The
// SHA-256 of each installation file must be taken from inside the pinned
// release archive, which is not done here: those digests are left empty
// rather than guessed, so that no check can ever pass against them.

#include <cstdint>
#include <span>
#include <string_view>

#include "local_models/download.hpp"

namespace tavik::local_models::runtime_manifest {

struct RuntimeFile {
    std::string_view path;    // relative to the installed build
    std::string_view sha256;  // empty: not yet taken from the archive
    std::uint64_t size_bytes = 0;
};

struct RuntimeManifest {
    std::string_view id;
    std::span<const std::string_view> adapters;
    ArtifactDownloadSpec (*download_spec)();
    std::span<const RuntimeFile> files;
    std::span<const std::string_view> licenses;
};

// The code host that serves the ComfyUI release downloads.
inline constexpr std::string_view kReleaseHost = "https://github.com";

extern const RuntimeManifest LEGACY;
extern const RuntimeManifest H3_IMAGE;

// The archive of the LEGACY build.
ArtifactDownloadSpec runtime_download_spec();

namespace h3_image {
// The archive of the H3_IMAGE build.
ArtifactDownloadSpec download_spec();
}  // namespace h3_image

// The manifest whose id is exactly `runtime_id`, or null.
const RuntimeManifest* find(std::string_view runtime_id);

}  // namespace tavik::local_models::runtime_manifest
