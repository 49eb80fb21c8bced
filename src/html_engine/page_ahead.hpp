#pragma once
// Which frames of a page are rendered, in which order, and which rendered
// frames stay in memory: the frames callers asked for, the frame a warm
// announced and a playback plan of predicted frames. An `Ahead` lives under
// its page's state lock, so nothing here locks anything.
//
//   ahead.ask(key, playback_step(ahead.last_ask, t), t);
//   while (auto w = ahead.next_work()) { /* render w->key, then */ ahead.rendered(w->key, frame); }
//   auto frame = ahead.take(key);

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::preview {
struct OverlayFrame;
}

namespace tavik::html_page_ahead {

using StateText = std::shared_ptr<const std::string>;
using FramePtr = std::shared_ptr<const preview::OverlayFrame>;

// One frame of a page: its time in whole microseconds and the page-state
// text it is rendered with (compared by content).
struct FrameKey {
    std::int64_t micros = 0;
    StateText state;

    // Seconds × 1,000,000, rounded half away from zero.
    static FrameKey at(double time, StateText state);
    friend bool operator==(const FrameKey& a, const FrameKey& b);
};

// The environment switches, read once per process; tests build their own.
struct Settings {
    bool no_prefetch = false;                  // TAVIK_HTML_NO_PREFETCH set
    bool no_preroll = false;                   // TAVIK_HTML_NO_PREROLL set
    std::optional<std::uint64_t> ahead_frames; // TAVIK_HTML_AHEAD_FRAMES
    std::optional<std::uint64_t> ahead_bytes;  // TAVIK_HTML_AHEAD_BYTES
    std::optional<std::uint64_t> warm_frames;  // TAVIK_HTML_WARM_FRAMES

    // Reads the variables through `get` (null: unset).
    template <class Get>
    static Settings from(Get&& get);
    static const Settings& process();
};

// An unsigned decimal integer with an optional leading "+"; none otherwise.
std::optional<std::uint64_t> parse_count(const char* text);

// Four frames of 3840 × 2160 at 4 bytes per pixel.
inline constexpr std::uint64_t kDefaultAheadBytes = 132'710'400;
inline constexpr std::uint64_t kMaxAheadDepth = 12;

// The timeline time one output frame of playback advances, as f64 bits; 0
// is none. The program monitor's playback stores it for every frame.
extern std::atomic<std::uint64_t> PLAYING_STEP;
void publish_playing_step(double step);
std::optional<double> published_step();

// The step between two requests when they look like playback (at most a
// quarter second apart), else the published playback step.
std::optional<double> playback_step(std::optional<double> last, double time,
                                    const Settings& settings = Settings::process());
std::optional<double> playback_step(std::optional<double> last, double time, const Settings& settings,
                                    std::optional<double> published);

// How many frames a request plan predicts for frames of `frame_bytes`.
std::uint64_t depth(std::uint64_t frame_bytes, const Settings& settings = Settings::process());
// The same for warm plans.
std::uint64_t entry_depth(std::uint64_t frame_bytes, const Settings& settings = Settings::process());

struct Plan {
    StateText state;
    double start = 0;
    double step = 0;  // may be negative
    std::uint64_t depth = 0;

    // start + step × i for i = 1 … depth, stopping at the first negative time.
    std::vector<std::pair<double, FrameKey>> predictions() const;
    bool predicts(const FrameKey& key) const;
};

struct Work {
    double time = 0;
    FrameKey key;
};

struct Ahead {
    Settings settings = Settings::process();

    std::optional<double> last_ask;
    std::optional<Work> wanted;
    std::optional<Plan> plan;
    std::optional<FrameKey> in_flight;
    // What the page's twins are rendering, one key per busy twin.
    std::vector<FrameKey> twins_in_flight;
    std::vector<Work> asked;  // oldest first; a key may repeat
    std::deque<std::pair<FrameKey, FramePtr>> ready;
    std::uint64_t frame_bytes = 0;

    void ask(const FrameKey& key, std::optional<double> step, double time);
    void warm(const FrameKey& key, std::optional<double> step, double time);
    FramePtr take(const FrameKey& key);
    void give_up(const FrameKey& key);
    std::optional<Work> next_work() const;
    void rendered(const FrameKey& key, FramePtr frame);
    // The same for a render of a twin's.
    void twin_rendered(const FrameKey& key, FramePtr frame);
    // A twin's render of `key` is no longer underway (its answer is stale).
    void drop_twin_flight(const FrameKey& key);
    // Files a finished render: a frame that is still needed is kept, a
    // failure gives its requests and plan up.
    void file(const FrameKey& key, FramePtr frame);
    bool needed(const FrameKey& key) const;
    bool underway(const FrameKey& key) const;
    void retain_needed(const std::optional<FrameKey>& keep);
    bool startup_ready(double start, double step, std::uint64_t n, const StateText& state) const;
    bool is_asked(const FrameKey& key) const;
};

template <class Get>
Settings Settings::from(Get&& get) {
    Settings s;
    s.no_prefetch = get("TAVIK_HTML_NO_PREFETCH") != nullptr;
    s.no_preroll = get("TAVIK_HTML_NO_PREROLL") != nullptr;
    s.ahead_frames = parse_count(get("TAVIK_HTML_AHEAD_FRAMES"));
    s.ahead_bytes = parse_count(get("TAVIK_HTML_AHEAD_BYTES"));
    s.warm_frames = parse_count(get("TAVIK_HTML_WARM_FRAMES"));
    return s;
}

}  // namespace tavik::html_page_ahead
