#include "persistence/media/media_identity.hpp"

#include <filesystem>
#include <system_error>

namespace tavik::commands::project {

namespace {
constexpr utils::Uuid kMediaNamespace{utils::Uuid::Bytes{0x9f, 0x1c, 0x4d, 0x2e, 0x6a, 0x7b, 0x48, 0xc1,
                                                         0xb3, 0xe0, 0x5f, 0x8a, 0x2d, 0x6c, 0x74, 0xe9}};
}  // namespace

utils::Uuid stable_media_id(std::string_view path) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(std::filesystem::path(path), ec);
    if (ec) return utils::Uuid::v5(kMediaNamespace, path);
    return utils::Uuid::v5(kMediaNamespace, canonical.native());
}

}  // namespace tavik::commands::project
