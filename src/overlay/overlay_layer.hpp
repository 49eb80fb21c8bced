#pragma once
// Text overlays as plain data: a chat thread or a stack of notification
// banners laid over a clip, with its timing, box, theme and overrides (format
// version 1), the agent tool's arguments and the reply of a placed overlay.
// The JSON codecs are in "overlay_layer_json.hpp"; the functions below read
// and write through them without pulling the JSON layer into this header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "utils/json/json_error.hpp"
#include "utils/uuid.hpp"

namespace tavik::overlay_layer {

enum class OverlayKind { MessageThread, MessageNotification };

enum class OverlayTheme { IosLight, IosDark, Neutral };

enum class OverlayRole { Sent, Received, System };

enum class OverlayAlign { Auto, Left, Right, Center };

// The overlay's box as shares of the frame: top-left corner, width, height.
struct OverlayAnchor {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool operator==(const OverlayAnchor&) const = default;
};

// Explicit colours ("#RGB", "#RGBA", "#RRGGBB", "#RRGGBBAA") and the font
// size factor; whatever is unset comes from the theme.
struct OverlayStyle {
    std::optional<std::string> sent_bg;
    std::optional<std::string> sent_fg;
    std::optional<std::string> received_bg;
    std::optional<std::string> received_fg;
    std::optional<std::string> meta_fg;
    std::optional<double> font_scale;
    bool operator==(const OverlayStyle&) const = default;
};

struct OverlayLayout {
    std::optional<OverlayAlign> align;
    std::optional<double> max_width;  // share of the frame's width
    std::optional<double> spacing;    // factor on the gap between items
    bool operator==(const OverlayLayout&) const = default;
};

struct OverlayItem {
    std::string id;
    OverlayRole role = OverlayRole::Received;
    std::optional<std::string> sender;
    std::string text;  // kept exactly as given, never trimmed
    std::optional<std::string> appear_tc;  // "HH:MM:SS:FF" at the spec's fps
    bool typing_before = false;
    bool operator==(const OverlayItem&) const = default;
};

struct OverlayTextSpec {
    std::uint32_t version = 1;
    OverlayKind kind = OverlayKind::MessageThread;
    std::uint32_t fps = 0;
    std::optional<OverlayAnchor> anchor;
    OverlayTheme theme = OverlayTheme::IosLight;
    std::vector<OverlayItem> items;
    std::optional<OverlayStyle> style;
    std::optional<OverlayLayout> layout;
    bool operator==(const OverlayTextSpec&) const = default;
};

// The arguments of the agent tool `create_text_overlay`.
struct CreateTextOverlayArgs {
    OverlayTextSpec spec;
    std::string clip_id;
    bool operator==(const CreateTextOverlayArgs&) const = default;
};

// What placing an overlay made.
struct OverlayLayerResult {
    utils::Uuid media_id;
    utils::Uuid clip_id;
    utils::Uuid track_id;
    bool operator==(const OverlayLayerResult&) const = default;
};

// The names as the JSON form spells them.
std::string_view name(OverlayKind kind);
std::string_view name(OverlayTheme theme);
std::string_view name(OverlayRole role);
std::string_view name(OverlayAlign align);

// The spec's JSON object, optionally surrounded by white space; reading
// checks form, never ranges (the generator checks those).
json::Result<OverlayTextSpec> read_spec(std::string_view text);
// The same from an already parsed value (an IPC argument, a composite job).
json::Result<OverlayTextSpec> read_spec_value(const nlohmann::json& value);
// Compact JSON, keys in declaration order, absent options left out.
json::Result<std::string> write_spec(const OverlayTextSpec& spec);

json::Result<CreateTextOverlayArgs> read_create_text_overlay_args(std::string_view text);
json::Result<std::string> write_layer_result(const OverlayLayerResult& result);

}  // namespace tavik::overlay_layer
