#include "commands/media/frame_cache.hpp"

#include <charconv>
#include <string_view>

namespace tavik::commands::media {

namespace {
constexpr std::string_view kPrefix = "tavik_frame_";
constexpr std::string_view kSuffix = ".png";
}  // namespace

std::optional<std::pair<utils::Uuid, double>> frame_cache_request(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    std::string_view rest(name);
    if (!rest.starts_with(kPrefix) || !rest.ends_with(kSuffix)) return std::nullopt;
    rest.remove_prefix(kPrefix.size());
    rest.remove_suffix(kSuffix.size());
    const auto split = rest.rfind('_');
    if (split == std::string_view::npos) return std::nullopt;
    const std::optional<utils::Uuid> id = utils::Uuid::parse(rest.substr(0, split));
    const std::string_view digits = rest.substr(split + 1);
    if (!id || digits.empty()) return std::nullopt;
    std::uint64_t millis = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), millis);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return std::pair{*id, static_cast<double>(millis) / 1000.0};
}

Result<std::filesystem::path> extract_frame_into(const utils::Uuid&, const std::filesystem::path&, double) {
    return std::unexpected(TavikError::internal("failed to extract frame: frame rendering is not built yet"));
}

}  // namespace tavik::commands::media
