#pragma once
// Which monitor a scheduler serves and the mode it is in: light values that
// the preview state and the monitor commands pass around.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::preview {

enum class Monitor : std::uint8_t { Program = 0, Source = 1 };

// "Program" or "Source".
std::string_view monitor_name(Monitor monitor);

struct PreviewMode {
    enum class Tag : std::uint8_t { Paused = 0, Scrub = 1, Playback = 2 };

    Tag tag = Tag::Paused;
    float rate = 0;  // signed playback speed, read only for Playback

    static constexpr PreviewMode paused() { return {Tag::Paused, 0}; }
    static constexpr PreviewMode scrub() { return {Tag::Scrub, 0}; }
    static constexpr PreviewMode playback(float rate) { return {Tag::Playback, rate}; }

    bool is_playback() const { return tag == Tag::Playback; }

    // Two modes are one when their tags are, and for playback their rates too.
    friend bool operator==(const PreviewMode& a, const PreviewMode& b) {
        return a.tag == b.tag && (a.tag != Tag::Playback || a.rate == b.rate);
    }
};

// "Paused", "Scrub" or "Playback { rate: 1.0 }".
std::string debug_text(const PreviewMode& mode);

}  // namespace tavik::preview
