#include "state/editor/layer_ops.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "preview/title_pins.hpp"
#include "state/editor/edit_support.hpp"
#include "state/editor/text_position_ops.hpp"

namespace tavik::state::editor {

namespace {

namespace ce = commands::edit;
using types::DimensionValue;
using types::clip::ResponsivePin;
using types::clip::ShapeLayer;
using types::clip::TextClip;
using types::clip::TextLayer;
using types::clip::TitleLayer;

const utils::Uuid& id_of(const TitleLayer& layer) {
    return std::visit([](const auto& l) -> const utils::Uuid& { return l.id; }, layer);
}

std::optional<std::size_t> index_of(const std::vector<TitleLayer>& layers, const utils::Uuid& id) {
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (id_of(layers[i]) == id) return i;
    }
    return std::nullopt;
}

// The pin of `layer`: at most one per layer, so the first one.
std::vector<ResponsivePin>::iterator find_pin(std::vector<ResponsivePin>& pins, const utils::Uuid& layer) {
    return std::find_if(pins.begin(), pins.end(), [&](const ResponsivePin& p) { return p.layer_id == layer; });
}
const ResponsivePin* pin_of(const std::vector<ResponsivePin>& pins, const utils::Uuid& layer) {
    const auto it =
        std::find_if(pins.begin(), pins.end(), [&](const ResponsivePin& p) { return p.layer_id == layer; });
    return it == pins.end() ? nullptr : &*it;
}

types::AnimatableValue<types::Position> centred() {
    return types::Static<types::Position>{{DimensionValue::percent(50), DimensionValue::percent(50)}};
}

// A layer id already in the title would make every later lookup, and the
// inverse of this command, find the wrong layer.
std::expected<void, TavikError> refuse_taken(const TextClip& clip, const utils::Uuid& id) {
    if (index_of(clip.layers, id)) return rejected("Layer already exists: " + id.to_string());
    return {};
}

struct FoundLayer {
    TextClip* clip;
    std::size_t index;
    TitleLayer& layer() const { return clip->layers[index]; }
};

// The title and its layer, for the commands that name one.
std::expected<FoundLayer, TavikError> find_layer(types::Sequence& sequence, const utils::Uuid& clip_id,
                                            const utils::Uuid& layer_id, std::string_view name) {
    auto clip = find_title_clip_mut(sequence, clip_id, name);
    if (!clip) return std::unexpected(clip.error());
    const auto index = index_of((*clip)->layers, layer_id);
    if (!index) return rejected(std::string(name) + ": layer not found: " + layer_id.to_string());
    return FoundLayer{*clip, *index};
}

EditOutcome add_text_layer(types::Sequence& sequence, const ce::AddTextLayer& cmd) {
    auto clip = find_title_clip_mut(sequence, cmd.clip_id, "AddTextLayer");
    if (!clip) return std::unexpected(clip.error());
    TextClip& c = **clip;
    TextLayer layer;
    layer.id = cmd.layer_id.value_or(utils::Uuid::v4());
    if (auto ok = refuse_taken(c, layer.id); !ok) return std::unexpected(ok.error());
    layer.name = "Text " + std::to_string(c.layers.size() + 1);
    layer.font_family = "Arial";
    layer.font_size = 48;
    layer.font_color = "#FFFFFF";
    layer.text_align = types::clip::TextAlign::Center;
    layer.position = centred();
    layer.scale = types::Static<types::Scale>{{DimensionValue::percent(100), DimensionValue::percent(100)}};
    layer.opacity = types::Static<double>{1.0};
    layer.rotation = types::Static<double>{0.0};
    const utils::Uuid id = layer.id;
    c.layers.emplace_back(std::move(layer));
    return one(ce::RemoveLayer{cmd.clip_id, id});
}

EditOutcome add_shape_layer(types::Sequence& sequence, const ce::AddShapeLayer& cmd) {
    auto clip = find_title_clip_mut(sequence, cmd.clip_id, "AddShapeLayer");
    if (!clip) return std::unexpected(clip.error());
    TextClip& c = **clip;
    ShapeLayer layer;
    layer.id = cmd.layer_id.value_or(utils::Uuid::v4());
    if (auto ok = refuse_taken(c, layer.id); !ok) return std::unexpected(ok.error());
    layer.name = "Shape " + std::to_string(c.layers.size() + 1);
    layer.shape_type = cmd.shape_type;
    layer.fill_color = "#CCCCCC";
    layer.width = 200;
    layer.height = 100;
    layer.position = centred();
    layer.opacity = types::Static<double>{1.0};
    layer.rotation = types::Static<double>{0.0};
    const utils::Uuid id = layer.id;
    c.layers.emplace_back(std::move(layer));
    return one(ce::RemoveLayer{cmd.clip_id, id});
}

EditOutcome duplicate_layer(types::Sequence& sequence, const ce::DuplicateLayer& cmd) {
    auto found = find_layer(sequence, cmd.clip_id, cmd.layer_id, "DuplicateLayer");
    if (!found) return std::unexpected(found.error());
    TextClip& c = *found->clip;
    const utils::Uuid id = cmd.new_layer_id.value_or(utils::Uuid::v4());
    if (auto ok = refuse_taken(c, id); !ok) return std::unexpected(ok.error());
    TitleLayer copy = found->layer();
    std::visit([&](auto& l) { l.id = id; }, copy);
    c.layers.push_back(std::move(copy));
    return one(ce::RemoveLayer{cmd.clip_id, id});
}

EditOutcome remove_layer(types::Sequence& sequence, const ce::RemoveLayer& cmd) {
    auto found = find_layer(sequence, cmd.clip_id, cmd.layer_id, "RemoveLayer");
    if (!found) return std::unexpected(found.error());
    TextClip& c = *found->clip;
    ce::RestoreLayer inverse{cmd.clip_id, std::move(found->layer()), ce::Index{found->index}, {}};
    c.layers.erase(c.layers.begin() + static_cast<std::ptrdiff_t>(found->index));
    // Pins of the layer and pins to it go with it, in their order.
    std::vector<ResponsivePin> kept;
    for (auto& pin : c.responsive_pins) {
        const bool involved = pin.layer_id == cmd.layer_id || pin.pin_to_layer_id == cmd.layer_id;
        (involved ? inverse.pins : kept).push_back(std::move(pin));
    }
    c.responsive_pins = std::move(kept);
    return one(std::move(inverse));
}

// All or nothing: the layer and its pins go into copies that replace the
// title's lists only when every pin passed.
EditOutcome restore_layer(types::Sequence& sequence, const ce::RestoreLayer& cmd) {
    auto clip = find_title_clip_mut(sequence, cmd.clip_id, "RestoreLayer");
    if (!clip) return std::unexpected(clip.error());
    TextClip& c = **clip;
    const utils::Uuid& id = id_of(cmd.layer);
    if (auto ok = refuse_taken(c, id); !ok) return std::unexpected(ok.error());
    if (cmd.index.value > c.layers.size()) {
        return rejected("Cannot restore layer at index " + std::to_string(cmd.index.value) + "; layer count is " +
                        std::to_string(c.layers.size()));
    }
    std::vector<TitleLayer> layers = c.layers;
    layers.insert(layers.begin() + static_cast<std::ptrdiff_t>(cmd.index.value), cmd.layer);
    std::vector<ResponsivePin> pins = c.responsive_pins;
    for (const auto& pin : cmd.pins) {
        if (pin_of(std::as_const(pins), pin.layer_id) != nullptr) {
            return rejected("Responsive pin already exists for layer: " + pin.layer_id.to_string());
        }
        if (auto ok = validate_responsive_pin(layers, pins, pin); !ok) return std::unexpected(ok.error());
        pins.push_back(pin);
    }
    c.layers = std::move(layers);
    c.responsive_pins = std::move(pins);
    return one(ce::RemoveLayer{cmd.clip_id, id});
}

EditOutcome reorder_layer(types::Sequence& sequence, const ce::ReorderLayer& cmd) {
    auto found = find_layer(sequence, cmd.clip_id, cmd.layer_id, "ReorderLayer");
    if (!found) return std::unexpected(found.error());
    auto& layers = found->clip->layers;
    if (cmd.new_index.value >= layers.size()) {
        return rejected("new_index " + std::to_string(cmd.new_index.value) + " out of bounds (count: " +
                        std::to_string(layers.size()) + ")");
    }
    TitleLayer layer = std::move(layers[found->index]);
    layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(found->index));
    layers.insert(layers.begin() + static_cast<std::ptrdiff_t>(cmd.new_index.value), std::move(layer));
    return one(ce::ReorderLayer{cmd.clip_id, cmd.layer_id, ce::Index{found->index}});
}

EditOutcome set_layer_content(types::Sequence& sequence, const ce::SetLayerContent& cmd) {
    auto found = find_layer(sequence, cmd.clip_id, cmd.layer_id, "SetLayerContent");
    if (!found) return std::unexpected(found.error());
    auto* text = std::get_if<TextLayer>(&found->layer());
    if (text == nullptr) return rejected("SetLayerContent only applies to text layers");
    return one(ce::SetLayerContent{cmd.clip_id, cmd.layer_id, std::exchange(text->content, cmd.content)});
}

EditOutcome set_layer_style(types::Sequence& sequence, const ce::SetLayerStyle& cmd) {
    auto found = find_layer(sequence, cmd.clip_id, cmd.layer_id, "SetLayerStyle");
    if (!found) return std::unexpected(found.error());
    auto* text = std::get_if<TextLayer>(&found->layer());
    if (text == nullptr) return rejected("SetLayerStyle only applies to text layers");
    ce::SetLayerStyle inverse{};
    inverse.clip_id = cmd.clip_id;
    inverse.layer_id = cmd.layer_id;
    restyle(cmd.font_family, text->font_family, inverse.font_family);
    restyle(cmd.font_size, text->font_size, inverse.font_size);
    restyle(cmd.font_color, text->font_color, inverse.font_color);
    restyle(cmd.bold, text->bold, inverse.bold);
    restyle(cmd.italic, text->italic, inverse.italic);
    return one(std::move(inverse));
}

EditOutcome set_shape_props(types::Sequence& sequence, const ce::SetShapeProps& cmd) {
    auto found = find_layer(sequence, cmd.clip_id, cmd.layer_id, "SetShapeProps");
    if (!found) return std::unexpected(found.error());
    auto* shape = std::get_if<ShapeLayer>(&found->layer());
    if (shape == nullptr) return rejected("SetShapeProps only applies to shape layers");
    ce::SetShapeProps inverse{};
    inverse.clip_id = cmd.clip_id;
    inverse.layer_id = cmd.layer_id;
    if (cmd.fill_color) {
        // The inverse names "no fill" as the empty text, so the empty text
        // is stored as no fill: undo then gives back exactly the old shape.
        inverse.fill_color = shape->fill_color.value_or("");
        shape->fill_color = cmd.fill_color->empty() ? std::nullopt : cmd.fill_color;
    }
    restyle(cmd.width, shape->width, inverse.width);
    restyle(cmd.height, shape->height, inverse.height);
    return one(std::move(inverse));
}

EditOutcome set_layer_position(types::Sequence& sequence, const ce::SetLayerPosition& cmd) {
    auto found = find_layer(sequence, cmd.clip_id, cmd.layer_id, "SetLayerPosition");
    if (!found) return std::unexpected(found.error());
    auto& position = std::visit([](auto& l) -> types::AnimatableValue<types::Position>& { return l.position; },
                                found->layer());
    const types::Position old = first_position(position);
    position = types::Static<types::Position>{{cmd.x, cmd.y}};
    return one(ce::SetLayerPosition{cmd.clip_id, cmd.layer_id, old.x, old.y});
}

ce::SetResponsivePin restoring(const utils::Uuid& clip_id, const ResponsivePin& pin) {
    return ce::SetResponsivePin{clip_id,       pin.layer_id,   pin.pin_to_layer_id, pin.pin_top,
                                pin.pin_bottom, pin.pin_left, pin.pin_right,       pin.reference};
}

EditOutcome set_responsive_pin(types::Sequence& sequence, const ce::SetResponsivePin& cmd) {
    auto clip = find_title_clip_mut(sequence, cmd.clip_id, "SetResponsivePin");
    if (!clip) return std::unexpected(clip.error());
    TextClip& c = **clip;
    ResponsivePin pin{cmd.layer_id, cmd.pin_to_layer_id, cmd.top, cmd.bottom, cmd.left, cmd.right, std::nullopt};
    if (auto ok = validate_responsive_pin(c.layers, c.responsive_pins, pin); !ok) {
        return std::unexpected(ok.error());
    }
    const auto existing = find_pin(c.responsive_pins, cmd.layer_id);
    const bool had_pin = existing != c.responsive_pins.end();
    if (cmd.reference) {
        // An undo putting a pin back as it was.
        pin.reference = cmd.reference;
    } else if (had_pin && existing->reference && existing->pin_to_layer_id == cmd.pin_to_layer_id) {
        pin.reference = existing->reference;
    } else {
        pin.reference =
            preview::capture_pin_reference(c, cmd.layer_id, cmd.pin_to_layer_id, sequence.width, sequence.height);
    }
    if (!had_pin) {
        c.responsive_pins.push_back(std::move(pin));
        return one(ce::RemoveResponsivePin{cmd.clip_id, cmd.layer_id});
    }
    ce::SetResponsivePin inverse = restoring(cmd.clip_id, *existing);
    *existing = std::move(pin);
    return one(std::move(inverse));
}

EditOutcome remove_responsive_pin(types::Sequence& sequence, const ce::RemoveResponsivePin& cmd) {
    auto clip = find_title_clip_mut(sequence, cmd.clip_id, "RemoveResponsivePin");
    if (!clip) return std::unexpected(clip.error());
    auto& pins = (*clip)->responsive_pins;
    const auto it = find_pin(pins, cmd.layer_id);
    if (it == pins.end()) return rejected("Responsive pin not found");
    ce::SetResponsivePin inverse = restoring(cmd.clip_id, *it);
    pins.erase(it);
    return one(std::move(inverse));
}

}  // namespace

std::expected<void, TavikError> validate_responsive_pin(const std::vector<TitleLayer>& layers,
                                                        const std::vector<ResponsivePin>& pins,
                                                        const ResponsivePin& pin) {
    if (pin.layer_id == pin.pin_to_layer_id) return rejected("a layer cannot be pinned to itself");
    if (!index_of(layers, pin.layer_id) || !index_of(layers, pin.pin_to_layer_id)) {
        return rejected("responsive pin references a missing title layer");
    }
    std::unordered_set<utils::Uuid> visited;
    const utils::Uuid* current = &pin.pin_to_layer_id;
    while (true) {
        if (*current == pin.layer_id || !visited.insert(*current).second) {
            return rejected("responsive pins cannot form a cycle");
        }
        const ResponsivePin* next = pin_of(pins, *current);
        if (next == nullptr) return {};
        current = &next->pin_to_layer_id;
    }
}

EditOutcome dispatch_layer(types::Sequence& sequence, const EditCommand& command) {
    if (const auto* c = std::get_if<ce::AddTextLayer>(&command)) return add_text_layer(sequence, *c);
    if (const auto* c = std::get_if<ce::AddShapeLayer>(&command)) return add_shape_layer(sequence, *c);
    if (const auto* c = std::get_if<ce::DuplicateLayer>(&command)) return duplicate_layer(sequence, *c);
    if (const auto* c = std::get_if<ce::RemoveLayer>(&command)) return remove_layer(sequence, *c);
    if (const auto* c = std::get_if<ce::RestoreLayer>(&command)) return restore_layer(sequence, *c);
    if (const auto* c = std::get_if<ce::ReorderLayer>(&command)) return reorder_layer(sequence, *c);
    if (const auto* c = std::get_if<ce::SetLayerContent>(&command)) return set_layer_content(sequence, *c);
    if (const auto* c = std::get_if<ce::SetLayerStyle>(&command)) return set_layer_style(sequence, *c);
    if (const auto* c = std::get_if<ce::SetShapeProps>(&command)) return set_shape_props(sequence, *c);
    if (const auto* c = std::get_if<ce::SetResponsivePin>(&command)) return set_responsive_pin(sequence, *c);
    if (const auto* c = std::get_if<ce::RemoveResponsivePin>(&command)) return remove_responsive_pin(sequence, *c);
    if (const auto* c = std::get_if<ce::SetLayerPosition>(&command)) return set_layer_position(sequence, *c);
    return std::unexpected(TavikError::internal("unexpected command in dispatch_layer"));
}

}  // namespace tavik::state::editor
