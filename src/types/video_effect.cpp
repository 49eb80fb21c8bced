#include "types/video_effect.hpp"
#include "utils/json/value.hpp"

#include <ostream>
#include <tuple>

#include "types/debug_struct.hpp"

namespace tavik::types {

namespace {

std::string debug_value(double v) {
    return to_debug_string(v);
}
std::string debug_value(std::uint32_t v) {
    return std::to_string(v);
}
std::string debug_value(bool v) {
    return debug_bool(v);
}
std::string debug_value(const std::string& v) {
    return debug_quoted(v);
}
std::string debug_value(const std::optional<double>& v) {
    return to_debug_string(v);
}

// Every kind prints its fields from the same table its codec reads.
template <class Kind>
std::string debug_kind(std::string_view name, const Kind& kind) {
    DebugStruct out(name);
    std::apply([&](const auto&... f) { (out.field(f.key, debug_value(kind.*(f.member))), ...); },
               json::Codec<Kind>::fields);
    return out.finish();
}

template <std::size_t... I>
constexpr auto default_makers(std::index_sequence<I...>) {
    return std::array<VideoEffectParams (*)(), sizeof...(I)>{
        +[] { return VideoEffectParams{std::in_place_index<I>}; }...};
}
constexpr auto kDefaultMakers =
    default_makers(std::make_index_sequence<std::variant_size_v<VideoEffectParamsVariant>>{});

}  // namespace

std::string_view type_name(const VideoEffectParams& params) {
    return kVideoEffectKindNames[params.index()];
}

std::optional<VideoEffectParams> default_params(std::string_view kind_name) {
    for (std::size_t i = 0; i < kVideoEffectKindNames.size(); ++i) {
        if (kVideoEffectKindNames[i] == kind_name) return kDefaultMakers[i]();
    }
    return std::nullopt;
}

std::optional<VideoEffect> VideoEffect::new_default(std::string_view kind_name) {
    auto params = default_params(kind_name);
    if (!params) return std::nullopt;
    return VideoEffect{utils::Uuid::v4(), true, std::move(*params), std::nullopt, {}};
}

std::string to_debug_string(const VideoEffectParams& params) {
    return std::visit([&](const auto& kind) { return debug_kind(type_name(params), kind); }, params);
}

std::string to_debug_string(const EffectTimeRange& r) {
    return DebugStruct("EffectTimeRange")
        .field("start", to_debug_string(r.start))
        .field("end", to_debug_string(r.end))
        .finish();
}

std::string to_debug_string(const VideoEffect& e) {
    return DebugStruct("VideoEffect")
        .field("id", debug_uuid(e.id))
        .field("enabled", debug_bool(e.enabled))
        .field("params", to_debug_string(e.params))
        .field("range", to_debug_string(e.range))
        .field("animations", to_debug_string(e.animations))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const VideoEffectParams& p) {
    return os << to_debug_string(p);
}
std::ostream& operator<<(std::ostream& os, const VideoEffect& e) {
    return os << to_debug_string(e);
}

}  // namespace tavik::types

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::EffectTimeRange);
TAVIK_JSON_INSTANTIATE(tavik::types::VideoEffect);
