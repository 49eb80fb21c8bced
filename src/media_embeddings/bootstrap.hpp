#pragma once
// The pinned `uv` that every Python worker of the application runs under,
// downloaded on first use into a folder the application owns and checked
// against its pinned SHA-256 before anything is extracted.
//
// Layout under a root folder: root/uv-<version>/uv, and per installation
// attempt a private staging folder root/uv-install-<uuid>, removed at the end
// of the attempt whatever its outcome.

#include <filesystem>
#include <string>

#include "media_embeddings/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::media_embeddings::bootstrap {

inline constexpr std::string_view kVersion = "0.12.23";

// Where the archive comes from and what it must be.
struct Release {
    std::string base_url;      // the release service, e.g. "https://github.com"
    std::string archive_name;  // "uv-x86_64-unknown-linux-gnu.tar.gz"
    std::string sha256;        // 64 lower-case hexadecimal digits
};

// This build's release: the asset name and digest are constants of the
// build (a release step fills the digest in); they are never read from a
// file the page or the agent could write. A build without a digest refuses
// every download.
Release pinned_release();

std::filesystem::path executable(const std::filesystem::path& root);

tavik::runtime::Task<Expected<std::filesystem::path>> install(std::filesystem::path root);
tavik::runtime::Task<Expected<std::filesystem::path>> install_from(std::filesystem::path root, Release release);

}  // namespace tavik::media_embeddings::bootstrap
