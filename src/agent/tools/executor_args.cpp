#include "agent/tools/executor_args.hpp"

#include <cmath>
#include <fmt/format.h>
#include <numeric>

#include "utils/json/json_error.hpp"
#include "utils/text.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor::MoveClipArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor::TrimClipArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor::SplitClipArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor::DeleteClipArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor::RemoveClipsArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor::SetSpeedArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor::SetVolumeArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor::GenerateImageArgs);

namespace tavik::commands::agent_tools::executor {

namespace {

constexpr std::int64_t kTicksPerSecond = 300300;
// The tick count at which seconds_to_time saturates.
constexpr double kTickLimit = 9.2e18;

TavikError args_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

}  // namespace

types::Time seconds_to_time(double seconds) {
    // std::round halves away from zero; times past the 64-bit tick range
    // are not timeline times and saturate rather than wrap.
    const double ticks = std::round(seconds * static_cast<double>(kTicksPerSecond));
    constexpr double kLimit = kTickLimit;
    const std::int64_t n = ticks >= kLimit    ? static_cast<std::int64_t>(kLimit)
                           : ticks <= -kLimit ? -static_cast<std::int64_t>(kLimit)
                           : std::isnan(ticks) ? 0
                                               : static_cast<std::int64_t>(ticks);
    if (n == 0) return types::Time{0, 1};
    const std::int64_t divisor = std::gcd(n, kTicksPerSecond);
    return types::Time{n / divisor, static_cast<std::uint32_t>(kTicksPerSecond / divisor)};
}

std::string shortest_number(double value) { return json::display_float(value); }

Result<utils::Uuid> parse_clip_id(std::string_view text) {
    if (auto id = utils::Uuid::parse(text)) return *id;
    return std::unexpected(args_rejected("invalid clip_id: " + std::string(text)));
}

double max_timeline_sec() { return std::floor(kTickLimit / static_cast<double>(kTicksPerSecond)); }

Result<void> check_start_sec(double start_sec) {
    if (start_sec < 0) return std::unexpected(args_rejected("start_sec must be >= 0, got " + shortest_number(start_sec)));
    // Past this the time would saturate and the clip land elsewhere than
    // asked while the call reports success.
    if (!(start_sec <= max_timeline_sec())) {
        return std::unexpected(args_rejected(fmt::format("start_sec must be at most {}, got {}",
                                                         shortest_number(max_timeline_sec()), shortest_number(start_sec))));
    }
    return {};
}

Result<void> check_duration_sec(double duration_sec) {
    if (!(duration_sec > 0)) {
        return std::unexpected(args_rejected("duration_sec must be positive, got " + shortest_number(duration_sec)));
    }
    return {};
}

Result<void> check_at_sec(double at_sec) {
    if (at_sec < 0) return std::unexpected(args_rejected("at_sec must be >= 0, got " + shortest_number(at_sec)));
    return {};
}

Result<void> check_speed(double speed) {
    if (!(speed > 0)) return std::unexpected(args_rejected("speed must be positive, got " + shortest_number(speed)));
    return {};
}

Result<void> check_volume(double volume) {
    if (volume < 0) return std::unexpected(args_rejected("volume must be >= 0, got " + shortest_number(volume)));
    return {};
}

std::optional<std::string> generate_image_refusal(const GenerateImageArgs& args) {
    if (utils::trim_unicode_space(args.prompt).empty()) return "generate_image: prompt is empty";
    if (args.size) {
        for (std::string_view size : kImageSizes) {
            if (*args.size == size) return std::nullopt;
        }
        std::string list;
        for (std::string_view size : kImageSizes) {
            if (!list.empty()) list += ", ";
            list += size;
        }
        return "generate_image: size must be one of " + list;
    }
    return std::nullopt;
}

}  // namespace tavik::commands::agent_tools::executor
