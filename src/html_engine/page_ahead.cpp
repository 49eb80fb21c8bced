#include "html_engine/page_ahead.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "preview/program_overlay.hpp"

namespace tavik::html_page_ahead {

std::atomic<std::uint64_t> PLAYING_STEP{0};

FrameKey FrameKey::at(double time, StateText state) {
    return FrameKey{static_cast<std::int64_t>(std::llround(time * 1'000'000.0)), std::move(state)};
}

bool operator==(const FrameKey& a, const FrameKey& b) {
    if (a.micros != b.micros) return false;
    if (!a.state || !b.state) return !a.state && !b.state;
    return a.state == b.state || *a.state == *b.state;
}

std::optional<std::uint64_t> parse_count(const char* text) {
    if (text == nullptr) return std::nullopt;
    std::string_view digits(text);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

const Settings& Settings::process() {
    static const Settings settings = from([](const char* name) { return std::getenv(name); });
    return settings;
}

void publish_playing_step(double step) { PLAYING_STEP.store(std::bit_cast<std::uint64_t>(step), std::memory_order_relaxed); }

std::optional<double> published_step() {
    const std::uint64_t bits = PLAYING_STEP.load(std::memory_order_relaxed);
    if (bits == 0) return std::nullopt;
    return std::bit_cast<double>(bits);
}

std::optional<double> playback_step(std::optional<double> last, double time, const Settings& settings) {
    return playback_step(last, time, settings, published_step());
}

std::optional<double> playback_step(std::optional<double> last, double time, const Settings& settings,
                                    std::optional<double> published) {
    if (settings.no_prefetch) return std::nullopt;
    if (settings.no_preroll) published = std::nullopt;
    if (last) {
        const double d = time - *last;
        if (d != 0 && std::abs(d) <= 0.25) return d;
    }
    return published;
}

std::uint64_t depth(std::uint64_t frame_bytes, const Settings& settings) {
    if (settings.ahead_frames) return std::max<std::uint64_t>(*settings.ahead_frames, 1);
    const std::uint64_t budget =
        settings.ahead_bytes && *settings.ahead_bytes != 0 ? *settings.ahead_bytes : kDefaultAheadBytes;
    if (frame_bytes == 0 || budget < frame_bytes) return 1;
    return std::min(budget / frame_bytes, kMaxAheadDepth);
}

std::uint64_t entry_depth(std::uint64_t frame_bytes, const Settings& settings) {
    if (settings.warm_frames) return std::max<std::uint64_t>(*settings.warm_frames, 1);
    return frame_bytes != 0 ? depth(frame_bytes, settings) : 2;
}

std::vector<std::pair<double, FrameKey>> Plan::predictions() const {
    std::vector<std::pair<double, FrameKey>> out;
    for (std::uint64_t i = 1; i <= depth; ++i) {
        const double t = start + step * static_cast<double>(i);
        if (!(t >= 0)) break;
        out.emplace_back(t, FrameKey::at(t, state));
    }
    return out;
}

bool Plan::predicts(const FrameKey& key) const {
    for (std::uint64_t i = 1; i <= depth; ++i) {
        const double t = start + step * static_cast<double>(i);
        if (!(t >= 0)) break;
        if (FrameKey::at(t, state) == key) return true;
    }
    return false;
}

void Ahead::ask(const FrameKey& key, std::optional<double> step, double time) {
    if (step) {
        plan = Plan{key.state, time, *step, depth(frame_bytes, settings)};
    } else {
        plan.reset();
    }
    asked.push_back(Work{time, key});
    retain_needed(std::nullopt);
}

void Ahead::warm(const FrameKey& key, std::optional<double> step, double time) {
    if (step && *step != 0 && std::abs(*step) <= 0.25) {
        const double s = *step;
        last_ask = time - s;
        if (underway(key)) {
            wanted.reset();
        } else {
            wanted = Work{time, key};
        }
        plan = Plan{key.state, time - s, s, entry_depth(frame_bytes, settings)};
    } else {
        plan.reset();
        if (!underway(key)) wanted = Work{time, key};
    }
    retain_needed(key);
}

FramePtr Ahead::take(const FrameKey& key) {
    const auto it = std::ranges::find_if(ready, [&](const auto& entry) { return entry.first == key; });
    if (it == ready.end()) return nullptr;
    FramePtr frame = std::move(it->second);
    ready.erase(it);
    give_up(key);
    return frame;
}

void Ahead::give_up(const FrameKey& key) {
    const auto it = std::ranges::find_if(asked, [&](const Work& w) { return w.key == key; });
    if (it != asked.end()) asked.erase(it);
}

std::optional<Work> Ahead::next_work() const {
    for (const Work& w : asked) {
        if (!underway(w.key)) return w;
    }
    if (wanted && !underway(wanted->key)) return wanted;
    if (plan) {
        for (std::uint64_t i = 1; i <= plan->depth; ++i) {
            const double t = plan->start + plan->step * static_cast<double>(i);
            if (!(t >= 0)) break;
            FrameKey key = FrameKey::at(t, plan->state);
            if (!underway(key)) return Work{t, std::move(key)};
        }
    }
    return std::nullopt;
}

void Ahead::rendered(const FrameKey& key, FramePtr frame) {
    in_flight.reset();
    file(key, std::move(frame));
}

void Ahead::twin_rendered(const FrameKey& key, FramePtr frame) {
    drop_twin_flight(key);
    file(key, std::move(frame));
}

void Ahead::drop_twin_flight(const FrameKey& key) {
    const auto it = std::ranges::find(twins_in_flight, key);
    if (it != twins_in_flight.end()) twins_in_flight.erase(it);
}

void Ahead::file(const FrameKey& key, FramePtr frame) {
    const bool was_wanted = wanted && wanted->key == key;
    if (was_wanted) wanted.reset();
    if (frame) {
        const std::uint64_t old = frame_bytes;
        frame_bytes = frame->pixels.size();
        if (old != frame_bytes || was_wanted) {
            const std::uint64_t d = was_wanted ? entry_depth(frame_bytes, settings) : depth(frame_bytes, settings);
            if (plan) plan->depth = d;
        }
        if (was_wanted || needed(key)) ready.emplace_back(key, std::move(frame));
        return;
    }
    std::erase_if(asked, [&](const Work& w) { return w.key == key; });
    if (plan && plan->predicts(key)) plan.reset();
}

bool Ahead::is_asked(const FrameKey& key) const {
    return std::ranges::any_of(asked, [&](const Work& w) { return w.key == key; });
}

bool Ahead::needed(const FrameKey& key) const {
    return is_asked(key) || (wanted && wanted->key == key) || (plan && plan->predicts(key));
}

bool Ahead::underway(const FrameKey& key) const {
    return (in_flight && *in_flight == key) || std::ranges::find(twins_in_flight, key) != twins_in_flight.end() ||
           std::ranges::any_of(ready, [&](const auto& entry) { return entry.first == key; });
}

void Ahead::retain_needed(const std::optional<FrameKey>& keep) {
    std::erase_if(ready, [&](const auto& entry) { return !((keep && entry.first == *keep) || needed(entry.first)); });
}

bool Ahead::startup_ready(double start, double step, std::uint64_t n, const StateText& state) const {
    for (std::uint64_t i = 0; i < n; ++i) {
        const double t = start + step * static_cast<double>(i);
        if (!(t >= 0)) break;
        const FrameKey key = FrameKey::at(t, state);
        if (std::ranges::none_of(ready, [&](const auto& entry) { return entry.first == key; })) return false;
    }
    return true;
}

}  // namespace tavik::html_page_ahead
