#include "ai_studio/ai_studio_source_convert.hpp"

#include <system_error>

namespace tavik::commands::ai_studio_source_convert {

bool same_root(const std::filesystem::path& first, const std::filesystem::path& second) {
    std::error_code ec;
    const auto a = std::filesystem::canonical(first, ec);
    if (ec) return false;
    const auto b = std::filesystem::canonical(second, ec);
    return !ec && a == b;
}

}  // namespace tavik::commands::ai_studio_source_convert
