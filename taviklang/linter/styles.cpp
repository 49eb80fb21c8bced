// Colour texts the render path cannot read, and shape settings out of range
// or meant for another shape type.
#include <algorithm>
#include <cctype>

#include "taviklang/linter/checks.hpp"
#include "taviklang/linter/rules.hpp"

namespace taviklang::linter {
namespace {

bool all_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// "#RRGGBB" or "#RRGGBBAA".
bool is_strict_hex(std::string_view text) {
    return text.starts_with('#') && (text.size() == 7 || text.size() == 9) && all_hex(text.substr(1));
}

// The same with the "#" optional.
bool is_chroma_key_colour(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    return (text.size() == 6 || text.size() == 8) && all_hex(text);
}

bool text_colour_passes(std::string_view text) { return is_strict_hex(text) || is_named_color(text); }

// ---- chroma key --------------------------------------------------------------

constexpr Rule<ast::ClipNode> kChromaKeyRules[] = {
    {"empty colour", Severity::Error, "Clip @{}: chroma_key color is empty",
     [](const ast::ClipNode& c, Hits& h) {
         if (c.chroma_key->color.empty()) h.add(c.asset);
     }},
    {"colour form", Severity::Warning,
     "Clip @{}: chroma_key color '{}' is not a valid hex color (expected #RRGGBB, RRGGBB, #RRGGBBAA, or RRGGBBAA)",
     [](const ast::ClipNode& c, Hits& h) {
         const std::string& colour = c.chroma_key->color;
         if (!colour.empty() && !is_chroma_key_colour(colour)) h.add(c.asset, colour);
     }},
    {"spill range", Severity::Warning, "Clip @{}: chroma_key spill {} is out of range (expected 0.0\u20131.0)",
     [](const ast::ClipNode& c, Hits& h) {
         if (const auto& spill = c.chroma_key->spill; spill && !within(*spill, 0, 1)) h.add(c.asset, *spill);
     }},
};

// ---- shapes ------------------------------------------------------------------

struct ShapeSubject {
    const ast::ShapeNode& shape;
    std::string_view track;
};

bool bad_hex(const std::optional<std::string>& colour) { return colour && !is_strict_hex(*colour); }

constexpr Rule<ShapeSubject> kShapeRules[] = {
    {"shape colour", Severity::Warning,
     "Track '{}': shape color '{}' is not a valid hex color (expected #RRGGBB or #RRGGBBAA)",
     [](const ShapeSubject& s, Hits& h) {
         if (bad_hex(s.shape.color)) h.add(s.track, *s.shape.color);
     }},
    {"fill colour", Severity::Warning, "Track '{}': shape fill color '{}' is not a valid hex color",
     [](const ShapeSubject& s, Hits& h) {
         if (s.shape.fill && bad_hex(s.shape.fill->color)) h.add(s.track, *s.shape.fill->color);
     }},
    {"gradient stops", Severity::Warning, "Track '{}': shape gradient stop {} color '{}' is not a valid hex color",
     [](const ShapeSubject& s, Hits& h) {
         if (!s.shape.fill) return;
         for (std::size_t i = 0; i < s.shape.fill->stops.size(); ++i) {
             const std::string& colour = s.shape.fill->stops[i].color;
             if (!is_strict_hex(colour)) h.add(s.track, i, colour);
         }
     }},
    {"stroke colour", Severity::Warning, "Track '{}': shape stroke color '{}' is not a valid hex color",
     [](const ShapeSubject& s, Hits& h) {
         if (s.shape.stroke && bad_hex(s.shape.stroke->color)) h.add(s.track, *s.shape.stroke->color);
     }},
    {"shadow colour", Severity::Warning, "Track '{}': shape shadow color '{}' is not a valid hex color",
     [](const ShapeSubject& s, Hits& h) {
         if (s.shape.shadow && bad_hex(s.shape.shadow->color)) h.add(s.track, *s.shape.shadow->color);
     }},
    {"polygon sides", Severity::Error, "Track '{}': polygon sides must be >= 3, got {}",
     [](const ShapeSubject& s, Hits& h) {
         if (s.shape.sides && *s.shape.sides < 3) h.add(s.track, *s.shape.sides);
     }},
    {"star points", Severity::Error, "Track '{}': star points must be >= 3, got {}",
     [](const ShapeSubject& s, Hits& h) {
         if (s.shape.points && *s.shape.points < 3) h.add(s.track, *s.shape.points);
     }},
    {"inner radius", Severity::Warning, "Track '{}': star inner_radius {} is outside 0.0\u20131.0 range",
     [](const ShapeSubject& s, Hits& h) {
         if (s.shape.inner_radius && !within(*s.shape.inner_radius, 0, 1)) h.add(s.track, *s.shape.inner_radius);
     }},
    {"corner radius", Severity::Warning, "Track '{}': corner_radius {} must be >= 0",
     [](const ShapeSubject& s, Hits& h) {
         if (s.shape.corner_radius && *s.shape.corner_radius < 0) h.add(s.track, *s.shape.corner_radius);
     }},
    {"feather", Severity::Warning, "Track '{}': feather {} must be >= 0",
     [](const ShapeSubject& s, Hits& h) {
         if (s.shape.feather && *s.shape.feather < 0) h.add(s.track, *s.shape.feather);
     }},
    {"corner radius use", Severity::Warning, "Track '{}': corner_radius has no effect on {} shape (use rounded_rect)",
     [](const ShapeSubject& s, Hits& h) {
         if (s.shape.corner_radius && s.shape.shape_type != ast::ShapeType::RoundedRect) {
             h.add(s.track, ast::name(s.shape.shape_type));
         }
     }},
    {"sides use", Severity::Warning, "Track '{}': sides has no effect on {} shape (use polygon)",
     [](const ShapeSubject& s, Hits& h) {
         if (s.shape.sides && s.shape.shape_type != ast::ShapeType::Polygon) h.add(s.track, ast::name(s.shape.shape_type));
     }},
    {"star use", Severity::Warning, "Track '{}': points/inner_radius has no effect on {} shape (use star)",
     [](const ShapeSubject& s, Hits& h) {
         if ((s.shape.points || s.shape.inner_radius) && s.shape.shape_type != ast::ShapeType::Star) {
             h.add(s.track, ast::name(s.shape.shape_type));
         }
     }},
};

// ---- texts -------------------------------------------------------------------

struct TextSubject {
    const ast::TextStyle& style;
    std::string_view track;
};

bool text_colour_fails(const std::optional<std::string>& colour) { return colour && !text_colour_passes(*colour); }

constexpr Rule<TextSubject> kTextRules[] = {
    {"text colour", Severity::Warning,
     "Track '{}': text color '{}' is not a valid hex color (expected #RRGGBB, #RRGGBBAA, or named color)",
     [](const TextSubject& s, Hits& h) {
         if (text_colour_fails(s.style.color)) h.add(s.track, *s.style.color);
     }},
    {"stroke colour", Severity::Warning, "Track '{}': text stroke color '{}' is not a valid hex color",
     [](const TextSubject& s, Hits& h) {
         if (s.style.stroke && text_colour_fails(s.style.stroke->color)) h.add(s.track, *s.style.stroke->color);
     }},
    {"shadow colour", Severity::Warning, "Track '{}': text shadow color '{}' is not a valid hex color",
     [](const TextSubject& s, Hits& h) {
         if (s.style.shadow && text_colour_fails(s.style.shadow->color)) h.add(s.track, *s.style.shadow->color);
     }},
    {"background colour", Severity::Warning, "Track '{}': text background color '{}' is not a valid hex color",
     [](const TextSubject& s, Hits& h) {
         if (s.style.background && text_colour_fails(s.style.background->color)) {
             h.add(s.track, *s.style.background->color);
         }
     }},
};

// ---- captions ----------------------------------------------------------------

// The four colours of a caption style under their property names, in the
// order they are tested.
struct StyleColour {
    std::string_view property;
    const std::optional<std::string>* (*colour)(const ast::TextStyle&);
};
constexpr StyleColour kCaptionColours[] = {
    {"font_color", [](const ast::TextStyle& s) { return &s.color; }},
    {"outline_color", [](const ast::TextStyle& s) { return s.stroke ? &s.stroke->color : nullptr; }},
    {"shadow_color", [](const ast::TextStyle& s) { return s.shadow ? &s.shadow->color : nullptr; }},
    {"bg_color", [](const ast::TextStyle& s) { return s.background ? &s.background->color : nullptr; }},
};

constexpr Rule<ast::TextStyle> kCaptionStyleRules[] = {
    {"block colour", Severity::Warning, "Caption {}: '{}' is not a valid hex color (expected #RRGGBB or #RRGGBBAA)",
     [](const ast::TextStyle& s, Hits& h) {
         for (const StyleColour& c : kCaptionColours) {
             if (const auto* colour = c.colour(s); colour && bad_hex(*colour)) h.add(c.property, **colour);
         }
     }},
};

struct EntrySubject {
    const ast::TextStyle& style;
    double start;
};
constexpr Rule<EntrySubject> kCaptionEntryStyleRules[] = {
    {"entry colour", Severity::Warning,
     "Caption entry [{:.1}s]: {}: '{}' is not a valid hex color (expected #RRGGBB or #RRGGBBAA)",
     [](const EntrySubject& s, Hits& h) {
         for (const StyleColour& c : kCaptionColours) {
             if (const auto* colour = c.colour(s.style); colour && bad_hex(*colour)) h.add(s.start, c.property, **colour);
         }
     }},
};

}  // namespace

bool is_named_color(std::string_view text) {
    static constexpr std::string_view kNames[] = {"red",   "blue",   "cyan",   "gray",    "grey",    "white",
                                                  "black", "green",  "yellow", "orange",  "magenta", "transparent"};
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames);
}

void check_chroma_key(const ast::TavikFile& file, Diagnostics& out) {
    for_each_top_level_clip(file, [&](const ast::TrackBlock&, const ast::ClipNode& clip) {
        if (clip.chroma_key) apply_rules(kChromaKeyRules, clip, out);
    });
}

void check_shape_color(const ast::TavikFile& file, Diagnostics& out) {
    for (const ast::TrackBlock& track : file.tracks) {
        for (const ast::TrackItem& item : track.items) {
            if (const auto* shape = std::get_if<ast::ShapeNode>(&item.item)) {
                apply_rules(kShapeRules, ShapeSubject{*shape, track_label(track)}, out);
            }
        }
    }
}

void check_text_colors(const ast::TavikFile& file, Diagnostics& out) {
    for (const ast::TrackBlock& track : file.tracks) {
        for (const ast::TrackItem& item : track.items) {
            if (const auto* text = std::get_if<ast::TextNode>(&item.item)) {
                apply_rules(kTextRules, TextSubject{text->style, track_label(track)}, out);
            }
        }
    }
}

void check_caption_styles(const ast::TavikFile& file, Diagnostics& out) {
    for (const ast::CaptionBlock& caption : file.captions) {
        apply_rules(kCaptionStyleRules, caption.style, out);
        for (const ast::CaptionEntry& entry : caption.entries) {
            if (entry.entry_style) {
                apply_rules(kCaptionEntryStyleRules, EntrySubject{entry.entry_style->style, seconds(entry.start)}, out);
            }
        }
    }
}

}  // namespace taviklang::linter
