#pragma once
// The six one-byte options of one sequence compile. Render graphs and frame
// caches key on them, so two option values are the same exactly when their
// six bytes are.

#include <array>
#include <cstdint>

namespace tavik::mlt_engine::compiler {

// What to do with an audio clip whose source is shorter than its span on
// the timeline. Export always passes TolerateOneFrame.
enum class ShortAudioPolicy : std::uint8_t {
    Reject = 0,
    PadWithSilence = 1,
    TolerateOneFrame = 2,
};

struct MltCompileOptions {
    // Use a media item's current proxy whenever one exists; when false, only
    // a proxy that reached the project through sync is used.
    bool use_proxies = false;
    // Project the active caption document into caption clips.
    bool captions = true;
    // Compile clip video filters, masks, adjustment effects and matte sources.
    bool effects = true;
    // Only audio tracks; no captions, no matte sources.
    bool audio_only = false;
    ShortAudioPolicy short_audio = ShortAudioPolicy::Reject;
    // Profile size divisor; values below 2 mean full size.
    std::uint8_t preview_divisor = 1;

    std::array<std::uint8_t, 6> bytes() const {
        return {static_cast<std::uint8_t>(use_proxies), static_cast<std::uint8_t>(captions),
                static_cast<std::uint8_t>(effects),     static_cast<std::uint8_t>(audio_only),
                static_cast<std::uint8_t>(short_audio), preview_divisor};
    }

    friend bool operator==(const MltCompileOptions& a, const MltCompileOptions& b) {
        return a.bytes() == b.bytes();
    }
};
static_assert(sizeof(MltCompileOptions) == 6);

}  // namespace tavik::mlt_engine::compiler
