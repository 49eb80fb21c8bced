// The mask and matte printer. A mask's keyframed box and feather share one
// `keyframes` block when their keys line up (as the reader makes them);
// otherwise each takes its own `key { keyframes { … } }` block, so no track
// reads back changed.
#include <array>

#include "taviklang/printer/lines.hpp"
#include "taviklang/printer/printer.hpp"

namespace taviklang::printer {
namespace {

using lines::optional;

constexpr std::array<std::string_view, 4> kBoxKeys{"x", "y", "width", "height"};

std::array<const std::optional<ast::AnimatableValue<ast::DimensionValue>>*, 4> box_fields(const ast::MaskNode& mask) {
    return {&mask.x, &mask.y, &mask.width, &mask.height};
}

void append_points(std::string& out, const std::vector<ast::MaskPathPoint>& points) {
    out += '[';
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0) out += ", ";
        out += print_mask_path_point(points[i]);
    }
    out += ']';
}

// The keyframed members with keys, and whether one shared block gives each
// of them back: the same number of keys, at the same times, with the same
// easings. Keyframed members without keys have no text and are left out.
struct KeyframedMembers {
    std::array<const ast::KeyframeTrack<ast::DimensionValue>*, 4> box{};
    const ast::KeyframeTrack<double>* feather = nullptr;

    explicit KeyframedMembers(const ast::MaskNode& mask) {
        const auto fields = box_fields(mask);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto& field = *fields[i];
            if (field && field->track() && !field->track()->keyframes.empty()) box[i] = field->track();
        }
        if (mask.feather && mask.feather->track() && !mask.feather->track()->keyframes.empty()) {
            feather = mask.feather->track();
        }
    }

    template <class F>
    void for_each_track(F f) const {
        for (const auto* track : box) {
            if (track) f(track->keyframes);
        }
        if (feather) f(feather->keyframes);
    }

    bool any() const {
        bool found = false;
        for_each_track([&](const auto&) { found = true; });
        return found;
    }

    bool aligned() const {
        std::vector<std::pair<ast::Duration, ast::EasingType>> reference;
        bool first = true;
        bool same = true;
        for_each_track([&](const auto& keys) {
            if (first) {
                for (const auto& key : keys) reference.emplace_back(key.time, key.easing);
                first = false;
                return;
            }
            same = same && keys.size() == reference.size();
            for (std::size_t i = 0; same && i < keys.size(); ++i) {
                same = keys[i].time == reference[i].first && keys[i].easing == reference[i].second;
            }
        });
        return same;
    }
};

void shared_keyframes(std::string& out, std::string_view inner, const KeyframedMembers& members) {
    const std::string_view entry = lines::spaces(inner.size() + 4);
    out += inner;
    out += "keyframes {\n";
    std::size_t count = 0;
    members.for_each_track([&](const auto& keys) { count = keys.size(); });
    for (std::size_t i = 0; i < count; ++i) {
        out += entry;
        bool head = false;
        bool first = true;
        auto member = [&](std::string_view key, const auto& keyframe, auto write) {
            if (!head) {
                lines::keyframe_head(out, keyframe.time, keyframe.easing);
                out += " { ";
                head = true;
            }
            if (!first) out += ", ";
            first = false;
            out += key;
            out += ": ";
            write(keyframe.value);
        };
        for (std::size_t m = 0; m < members.box.size(); ++m) {
            if (!members.box[m]) continue;
            member(kBoxKeys[m], members.box[m]->keyframes[i],
                   [&](const ast::DimensionValue& v) { append_dimension(out, v); });
        }
        if (members.feather) {
            member("feather", members.feather->keyframes[i], [&](double v) { append_number(out, v); });
        }
        out += " }\n";
    }
    out += inner;
    out += "}\n";
}

}  // namespace

std::string print_mask_path_point(const ast::MaskPathPoint& point) {
    std::string out = "[";
    auto element = [&](const ast::DimensionValue& v) { append_dimension(out, v, true); };
    element(point.position.x);
    out += ", ";
    element(point.position.y);
    if (point.handle_in && point.handle_out) {
        for (const ast::Position* handle : {&*point.handle_in, &*point.handle_out}) {
            out += ", ";
            element(handle->x);
            out += ", ";
            element(handle->y);
        }
    }
    out += ']';
    return out;
}

void print_mask(const ast::MaskNode& mask, std::string_view indent, std::string& out) {
    const std::string_view inner = lines::spaces(indent.size() + 4);
    out += indent;
    out += "mask {\n";
    std::visit(
        [&](const auto& shape) {
            using Shape = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<Shape, ast::MaskShape::Ellipse>) {
                lines::word(out, inner, "type", "ellipse");
            } else if constexpr (std::is_same_v<Shape, ast::MaskShape::Rectangle>) {
                lines::word(out, inner, "type", "rectangle");
            } else if constexpr (std::is_same_v<Shape, ast::MaskShape::Path>) {
                // `path: []` does not parse; a path of no points outlines
                // nothing and is left out.
                if (shape.empty()) return;
                lines::start(out, inner, "path");
                append_points(out, shape);
                out += '\n';
            } else {
                lines::reference(out, inner, "source", shape.asset);
            }
        },
        mask.shape.value);
    const auto fields = box_fields(mask);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!*fields[i]) continue;
        if (const auto* fixed = (*fields[i])->static_value()) {
            lines::start(out, inner, kBoxKeys[i]);
            append_dimension(out, *fixed);
            out += '\n';
        }
    }
    if (mask.feather && mask.feather->is_static()) lines::number(out, inner, "feather", *mask.feather->static_value());
    const KeyframedMembers keyframed(mask);
    if (keyframed.any()) {
        if (keyframed.aligned()) {
            shared_keyframes(out, inner, keyframed);
        } else {
            for (std::size_t i = 0; i < keyframed.box.size(); ++i) {
                if (keyframed.box[i]) lines::dimension_keyframes(out, inner, kBoxKeys[i], *keyframed.box[i]);
            }
            if (keyframed.feather) {
                lines::animatable(out, inner, "feather", ast::AnimatableValue<double>::animated(*keyframed.feather));
            }
        }
    }
    optional(mask.feather_mode, [&](auto v) { lines::word(out, inner, "feather_mode", ast::word(v)); });
    optional(mask.mode, [&](auto v) { lines::word(out, inner, "mode", ast::word(v)); });
    // Keyframed, these take their own keyframes block.
    optional(mask.opacity, [&](const auto& v) { lines::animatable(out, inner, "opacity", v); });
    optional(mask.expansion, [&](const auto& v) { lines::animatable(out, inner, "expansion", v); });
    optional(mask.rotation, [&](const auto& v) { lines::animatable(out, inner, "rotation", v); });
    optional(mask.invert, [&](bool v) { lines::flag(out, inner, "invert", v); });
    if (mask.path_keyframes) {
        // A keyframe of no points has no text; without any keyframe left
        // the block would not parse.
        bool any = false;
        for (const auto& keyframe : mask.path_keyframes->keyframes) any = any || !keyframe.value.empty();
        if (any) {
            out += inner;
            out += "path_keyframes {\n";
            const std::string_view entry = lines::spaces(inner.size() + 4);
            for (const auto& keyframe : mask.path_keyframes->keyframes) {
                if (keyframe.value.empty()) continue;
                out += entry;
                lines::keyframe_head(out, keyframe.time, keyframe.easing);
                out += ' ';
                append_points(out, keyframe.value);
                out += '\n';
            }
            out += inner;
            out += "}\n";
        }
    }
    out += indent;
    out += "}\n";
}

void print_matte(const ast::ClipMatte& matte, std::string_view indent, std::string& out) {
    const std::string_view inner = lines::spaces(indent.size() + 4);
    out += indent;
    out += "matte {\n";
    lines::reference(out, inner, "source", matte.source);
    optional(matte.matte_type, [&](auto v) { lines::word(out, inner, "type", ast::word(v)); });
    optional(matte.invert, [&](bool v) { lines::flag(out, inner, "invert", v); });
    out += indent;
    out += "}\n";
}

}  // namespace taviklang::printer
