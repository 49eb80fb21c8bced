#include "bridge/file_text.hpp"

#include "utils/read_file.hpp"

namespace tavik::bridge {

std::expected<std::string, std::string> read_file_text(const std::filesystem::path& path,
                                                       std::uintmax_t max_bytes) {
    auto bytes = utils::read_file_bytes(path, max_bytes);
    if (bytes) return std::move(*bytes);
    // The bridge's messages predate the shared reader's: the system's
    // message alone, and its own wording for an oversized file.
    if (bytes.error().kind() == utils::ReadFileError::Kind::TooLarge) {
        return std::unexpected("file is larger than " + std::to_string(max_bytes) + " bytes");
    }
    return std::unexpected(bytes.error().brief_reason());
}

}  // namespace tavik::bridge
