#include "overlay_layer.hpp"

#include "overlay_layer_json.hpp"
#include "utils/json/value.hpp"

namespace tavik::overlay_layer {

namespace {

template <class E>
std::string_view name_of(E value) {
    for (const auto& v : json::Codec<E>::variants) {
        if (v.value == value) return v.name;
    }
    return {};
}

}  // namespace

std::string_view name(OverlayKind kind) { return name_of(kind); }
std::string_view name(OverlayTheme theme) { return name_of(theme); }
std::string_view name(OverlayRole role) { return name_of(role); }
std::string_view name(OverlayAlign align) { return name_of(align); }

json::Result<OverlayTextSpec> read_spec(std::string_view text) { return json::from_text<OverlayTextSpec>(text); }

json::Result<OverlayTextSpec> read_spec_value(const nlohmann::json& value) {
    return json::from_value<OverlayTextSpec>(value);
}

json::Result<std::string> write_spec(const OverlayTextSpec& spec) { return json::to_text(spec); }

json::Result<CreateTextOverlayArgs> read_create_text_overlay_args(std::string_view text) {
    return json::from_text<CreateTextOverlayArgs>(text);
}

json::Result<std::string> write_layer_result(const OverlayLayerResult& result) { return json::to_text(result); }

}  // namespace tavik::overlay_layer
