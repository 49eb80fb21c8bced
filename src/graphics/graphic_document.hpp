#pragma once
// The editable structure of an HTML graphic (beats, variables, colours,
// tracks), read from its `data-` attributes and colour custom properties
// every time it is needed, never stored; the lookups by address or beat; the
// colour properties and inline-text edits that reach inside content; and the
// wording of "not found" messages.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphic_document_tags.hpp"

namespace tavik::graphic_document {

inline constexpr std::string_view kNotAGraphic = "not a graphic document";

struct GraphicBeat {
    std::string id;
    std::string label;
    double start_secs = 0;
    std::optional<double> duration_secs;
    std::optional<double> authored_start_secs;
    std::optional<std::string> anchor;
};

enum class GraphicVariableKind { Text, Number, Color };

struct GraphicVariable {
    std::string name;
    std::string label;
    GraphicVariableKind kind = GraphicVariableKind::Text;
    std::string value;
    std::optional<std::string> source;
};

struct GraphicTrack {
    std::string name;
    std::string label;
};

struct GraphicStructure {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double duration_secs = 0;
    std::vector<GraphicBeat> beats;
    std::vector<GraphicVariable> variables;
    std::vector<GraphicTrack> tracks;
};

std::expected<GraphicStructure, std::string> structure(std::string_view text);

// Compact JSON with the keys in declaration order, nulls written out.
std::string to_json(const GraphicStructure& value);

// The id of the beat on `tag`, which is the `position`-th beat (from 1).
std::string beat_id(const tags::Tag& tag, std::size_t position);

// The index into `tags` of the beat named by `reference` (its id, or failing
// that its raw `data-label`), or the message that lists the beats.
std::expected<std::size_t, std::string> find_beat(std::string_view text, const std::vector<tags::Tag>& tags,
                                                  std::string_view reference);

// The index into `tags` of the addressed element, or the message listing
// what can be addressed.
std::expected<std::size_t, std::string> find_element(std::string_view text, const std::vector<tags::Tag>& tags,
                                                     std::string_view address);

// A text between double quotes with backslash escapes.
std::string quote_text(std::string_view text);
// "its beats are …" / "it has no beat to aim at".
std::string listed(std::string_view kind, const std::vector<std::string>& names);
std::vector<std::string> figures(std::string_view text);
std::string seconds(double value);

// ---- colours and inline text ----------------------------------------------

struct ColorProperty {
    std::string name;  // without the leading "--"
    std::optional<std::string> label;
    tags::ByteRange value;
    bool operator==(const ColorProperty&) const = default;
};

std::vector<ColorProperty> color_properties(std::string_view text, const std::vector<tags::Tag>& tags);
bool is_color(std::string_view text);
std::optional<std::string> edit_inline_text(std::string_view text, const tags::Tag& tag, std::string_view new_text);

}  // namespace tavik::graphic_document
