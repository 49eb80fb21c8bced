#pragma once
// The quality profile of proxy media: the project's choice and the profile a
// media item's proxy file was made with.

#include <string_view>

#include "utils/json/json.hpp"

namespace tavik::types {

// A project settings record without a profile reads with Performance.
enum class ProxyProfile { Performance, Balanced, Quality };

// "Performance", "Balanced", "Quality": the names diagnostics show.
constexpr std::string_view display_name(ProxyProfile profile) {
    switch (profile) {
        case ProxyProfile::Performance: return "Performance";
        case ProxyProfile::Balanced: return "Balanced";
        case ProxyProfile::Quality: return "Quality";
    }
    return "Performance";
}

}  // namespace tavik::types

template <>
struct tavik::json::Codec<tavik::types::ProxyProfile>
    : tavik::json::Enum<tavik::types::ProxyProfile, "ProxyProfile"> {
    using P = tavik::types::ProxyProfile;
    static constexpr auto variants = names<P>(
        {{P::Performance, "performance"}, {P::Balanced, "balanced"}, {P::Quality, "quality"}});
};
