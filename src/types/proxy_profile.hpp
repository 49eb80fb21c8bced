#pragma once
// The quality profile of proxy media: the project's choice and the profile a
// media item's proxy file was made with.

#include "utils/json/json.hpp"

namespace tavik::types {

enum class ProxyProfile { Performance, Balanced, Quality };

}  // namespace tavik::types

template <>
struct tavik::json::Codec<tavik::types::ProxyProfile>
    : tavik::json::Enum<tavik::types::ProxyProfile, "ProxyProfile"> {
    using P = tavik::types::ProxyProfile;
    static constexpr auto variants = names<P>(
        {{P::Performance, "performance"}, {P::Balanced, "balanced"}, {P::Quality, "quality"}});
};
