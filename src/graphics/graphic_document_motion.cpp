#include "graphic_document_motion.hpp"

#include "graphic_document.hpp"
#include "utils/json/json.hpp"

namespace gm = tavik::graphic_document::motion;

template <>
struct tavik::json::Codec<gm::GraphicMotionKeyframe>
    : tavik::json::Record<gm::GraphicMotionKeyframe, "GraphicMotionKeyframe"> {
    using K = gm::GraphicMotionKeyframe;
    static constexpr auto fields = std::tuple{
        field<"frame">(&K::frame),
        field<"value">(&K::value),
        field<"easing">(&K::easing),
    };
};

template <>
struct tavik::json::Codec<gm::GraphicMotionPreset>
    : tavik::json::Record<gm::GraphicMotionPreset, "GraphicMotionPreset"> {
    using P = gm::GraphicMotionPreset;
    static constexpr auto fields = std::tuple{
        field<"enter">(&P::enter),
        field<"exit">(&P::exit),
        field<"enter_frames">(&P::enter_frames),
        field<"exit_frames">(&P::exit_frames),
        field<"stagger_frames">(&P::stagger_frames),
        field<"easing">(&P::easing),
    };
};

template <>
struct tavik::json::Codec<gm::MotionSpec> : tavik::json::Record<gm::MotionSpec, "MotionSpec"> {
    using S = gm::MotionSpec;
    static constexpr auto fields = std::tuple{
        field<"tracks">(&S::tracks).with_default(),
        field<"preset">(&S::preset).skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<gm::GraphicMotionLayer>
    : tavik::json::Record<gm::GraphicMotionLayer, "GraphicMotionLayer"> {
    using L = gm::GraphicMotionLayer;
    static constexpr auto fields = std::tuple{
        field<"element">(&L::element),
        field<"tracks">(&L::tracks),
        field<"preset">(&L::preset),
    };
};

namespace tavik::graphic_document::motion {

namespace {

constexpr std::string_view kAttribute = "data-tavik-motion";

// The declaration's decoded text, or nothing when it is missing, bare or
// empty.
std::optional<std::string> declaration_of(const tags::Tag& tag) {
    auto i = tag.attr_index(kAttribute);
    if (!i || !tag.attrs[*i].value || tag.attrs[*i].value->empty()) return std::nullopt;
    return tag.attrs[*i].value;
}

std::expected<MotionSpec, std::string> parse_declaration(std::string_view json_text) {
    auto spec = json::from_text<MotionSpec>(json_text);
    if (!spec) return std::unexpected("invalid motion declaration: " + spec.error().to_string());
    return std::move(*spec);
}

}  // namespace

std::expected<MotionSpec, std::string> read_motion(const tags::Tag& tag) {
    auto declaration = declaration_of(tag);
    if (!declaration) return MotionSpec{};
    return parse_declaration(*declaration);
}

std::string to_json(const MotionSpec& spec) {
    auto text = json::to_text(spec);
    return text ? std::move(*text) : std::string("{}");
}

std::string to_json(const std::vector<GraphicMotionLayer>& layers) {
    auto text = json::to_text(layers);
    return text ? std::move(*text) : std::string("[]");
}

std::string write_motion(std::string_view text, const tags::Tag& tag, const MotionSpec& spec,
                         const std::optional<BeatMarking>& beat) {
    std::vector<tags::AttrChange> changes;
    if (spec.empty()) {
        changes.emplace_back(std::string(kAttribute), std::nullopt);
    } else {
        changes.emplace_back(std::string(kAttribute), to_json(spec));
    }
    if (beat) {
        changes.emplace_back("data-beat", beat->name);
        changes.emplace_back("data-start", std::string("0"));
        changes.emplace_back("data-duration", seconds(beat->duration_secs));
    }
    return tags::set_attrs(text, tag, changes);
}

std::expected<std::vector<GraphicMotionLayer>, std::string> motion_layers(std::string_view text) {
    std::vector<GraphicMotionLayer> out;
    for (const auto& tag : tags::start_tags(text)) {
        auto declaration = declaration_of(tag);
        if (!declaration) continue;
        auto spec = parse_declaration(*declaration);
        if (!spec) return std::unexpected(std::move(spec.error()));
        auto address = tag.attr_value("data-el");
        if (!address) address = tag.attr_value("id");
        if (!address) return std::unexpected(std::string("a motion element needs a data-el or id address"));
        out.push_back({std::move(*address), std::move(spec->tracks), std::move(spec->preset)});
    }
    return out;
}

std::optional<std::string> validate_motion_easing(std::string_view name) {
    for (std::string_view known : {"step", "linear", "ease-in", "ease-out", "ease-in-out"}) {
        if (name == known) return std::nullopt;
    }
    return quote_text(name) + " is not a motion easing";
}

}  // namespace tavik::graphic_document::motion
