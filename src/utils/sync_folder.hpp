#pragma once
// Making a rename durable by syncing the folder that holds the new name.

#include <filesystem>
#include <system_error>

namespace tavik::utils {

// Without this the new name may be lost at power loss even though the
// content was synced. File systems that cannot sync a folder answer EINVAL;
// there is nothing more to do on them. Defined beside the atomic writer.
std::error_code sync_folder(const std::filesystem::path& folder);

}  // namespace tavik::utils
