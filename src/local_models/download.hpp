#pragma once
// What the downloader takes: where to fetch a file, the name to store it
// under, and its exact size and SHA-256. No download runs without both.

#include <cstdint>
#include <string>

namespace tavik::local_models {

struct ArtifactDownloadSpec {
    std::string url;
    std::string file_name;
    std::string sha256;
    std::uint64_t size_bytes = 0;
    friend bool operator==(const ArtifactDownloadSpec&, const ArtifactDownloadSpec&) = default;
};

}  // namespace tavik::local_models
