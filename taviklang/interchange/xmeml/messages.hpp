#pragma once
// The report lines the XMEML reader and writer give about one clip or
// track.

#include <string>
#include <string_view>

namespace taviklang::interchange::xmeml {

// "Clip '<clip>': <rest>"
inline std::string clip_message(std::string_view clip, std::string_view rest) {
    std::string out = "Clip '";
    out += clip;
    out += "': ";
    out += rest;
    return out;
}

// "Track '<track>': <rest>"
inline std::string track_message(std::string_view track, std::string_view rest) {
    std::string out = "Track '";
    out += track;
    out += "': ";
    out += rest;
    return out;
}

inline std::string quoted_text(std::string_view text) {
    std::string out = "'";
    out += text;
    out += '\'';
    return out;
}

// ---- import ------------------------------------------------------------------

// dropped: a generator other than a colour matte.
inline std::string generator_dropped(std::string_view clip, std::string_view generator) {
    return clip_message(clip, "generator " + quoted_text(generator) + " dropped (no Tavik equivalent)");
}

// dropped: a colour generator placed on an audio track.
inline std::string matte_on_audio_track(std::string_view clip) {
    return clip_message(clip, "colour matte on an audio track dropped");
}

// warnings: a colour generator without a readable colour.
inline std::string matte_colour_unreadable(std::string_view clip) {
    return clip_message(clip, "matte colour not readable; imported as black");
}

// warnings: tavik clips show their source's name, so a clip named otherwise
// loses its own.
inline std::string clip_name_not_kept(std::string_view clip, std::string_view source) {
    return clip_message(clip, "clip name not kept; the clip shows its source's name " + quoted_text(source));
}

// ---- export ------------------------------------------------------------------

// dropped: an adjustment layer, which the format has no clip for.
inline std::string adjustment_layer_dropped(std::string_view track) {
    return track_message(track, "adjustment layer dropped (no xmeml equivalent)");
}

// warnings: a matte colour that is no "#RRGGBB" (or "#RGB", "#RRGGBBAA").
inline std::string matte_colour_not_understood(std::string_view colour) {
    return "Colour matte " + quoted_text(colour) + " not understood; exported as black";
}

}  // namespace taviklang::interchange::xmeml
