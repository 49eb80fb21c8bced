#pragma once
// Free space of the volume a download folder lies on, for the download
// preflight and the storage answer the page shows.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tavik::local_models::disk_space {

// Blocks available to unprivileged users times the fragment size.
std::expected<std::uint64_t, std::string> available_bytes(const std::filesystem::path& folder);

}  // namespace tavik::local_models::disk_space
