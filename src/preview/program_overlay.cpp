#include "preview/program_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <thread>

#include "preview/scrub_diag.hpp"
#include "utils/log.hpp"

namespace tavik::preview {

namespace {

constexpr std::string_view kProgramOverlayLogTarget = "tavik_app_lib::preview::program_overlay";
constexpr double kHorizonSecs = 2.0;
constexpr std::size_t kMaxNearby = 2;

bool before(double a, double b) { return std::strong_order(a, b) < 0; }

bool active_at(const GraphicsPlacement& p, double t) { return p.start <= t && t < p.end; }

double horizon(const std::vector<GraphicsPlacement>& placements, double t, bool horizon_only_on) {
    double h = t + kHorizonSecs;
    if (horizon_only_on) return h;
    const GraphicsPlacement* next = nullptr;
    for (const GraphicsPlacement& p : placements) {
        if (t < p.start && p.start <= t + kHorizonSecs && (next == nullptr || before(p.start, next->start))) next = &p;
    }
    if (next != nullptr) h = next->end + kHorizonSecs;
    return h;
}

std::vector<const GraphicsPlacement*> by_start(std::vector<const GraphicsPlacement*> list) {
    std::ranges::stable_sort(list, [](const auto* a, const auto* b) { return before(a->start, b->start); });
    return list;
}

bool taken(const std::vector<std::string>& paths, const std::string& path) {
    return std::ranges::find(paths, path) != paths.end();
}

}  // namespace

bool horizon_only_value(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

bool horizon_only() {
    static const bool on = horizon_only_value(std::getenv("TAVIK_HTML_PREPARE_HORIZON_ONLY"));
    return on;
}

std::vector<std::string> opening_candidates(const std::vector<GraphicsPlacement>& placements,
                                            std::optional<double> last, bool include_active, bool horizon_only_on) {
    std::vector<const GraphicsPlacement*> candidates;
    if (!last) {
        for (const GraphicsPlacement& p : placements) candidates.push_back(&p);
    } else {
        const double t = *last;
        const double h = horizon(placements, t, horizon_only_on);
        for (const GraphicsPlacement& p : placements) {
            if ((t < p.start && p.start <= h) || (include_active && active_at(p, t))) candidates.push_back(&p);
        }
    }
    std::vector<std::string> out;
    if (!candidates.empty()) {
        for (const GraphicsPlacement* p : by_start(std::move(candidates))) {
            if (out.size() == kMaxNearby) break;
            if (!taken(out, p->path)) out.push_back(p->path);
        }
        return out;
    }
    if (horizon_only_on || !last) return out;
    const double t = *last;
    if (std::ranges::any_of(placements, [t](const auto& p) { return active_at(p, t); })) return out;
    while (out.size() < kMaxNearby) {
        const GraphicsPlacement* next = nullptr;
        for (const GraphicsPlacement& p : placements) {
            if (p.start > t && !taken(out, p.path) && (next == nullptr || before(p.start, next->start))) next = &p;
        }
        if (next == nullptr) break;
        out.push_back(next->path);
    }
    return out;
}

std::vector<GraphicsPlacement> entering_soon(const std::vector<GraphicsPlacement>& placements, double t,
                                             bool horizon_only_on) {
    std::vector<std::string> active_paths;
    for (const GraphicsPlacement& p : placements) {
        if (active_at(p, t)) active_paths.push_back(p.path);
    }
    const double h = horizon(placements, t, horizon_only_on);
    std::vector<const GraphicsPlacement*> entering;
    for (const GraphicsPlacement& p : placements) {
        if (t < p.start && p.start <= h && !taken(active_paths, p.path)) entering.push_back(&p);
    }
    std::vector<GraphicsPlacement> out;
    std::vector<std::string> paths;
    for (const GraphicsPlacement* p : by_start(std::move(entering))) {
        if (out.size() == kMaxNearby) break;
        if (taken(paths, p->path)) continue;
        paths.push_back(p->path);
        out.push_back(*p);
    }
    return out;
}

std::optional<std::vector<std::shared_ptr<const OverlayFrame>>> fetch_layers(
    ProgramOverlaySource& source, const std::vector<std::pair<GraphicsPlacement, double>>& layers) {
    const auto fetch_one = [&source](const std::pair<GraphicsPlacement, double>& layer) {
        auto frame = source.frame_at(layer.first.path, layer.first.state, layer.second);
        if (frame && std::abs(frame->time - layer.second) > 1e-6) {
            log::warn(kProgramOverlayLogTarget, "program overlay: source returned another time's frame",
                      {{"requested", fmt::format("{}", layer.second)}, {"returned", fmt::format("{}", frame->time)}});
            frame = nullptr;
        }
        return frame;
    };
    std::vector<std::shared_ptr<const OverlayFrame>> frames(layers.size());
    if (layers.size() == 1) {
        frames[0] = fetch_one(layers[0]);
    } else {
        std::vector<std::jthread> workers;
        workers.reserve(layers.size());
        for (std::size_t k = 0; k != layers.size(); ++k) {
            workers.emplace_back([&, k] { frames[k] = fetch_one(layers[k]); });
        }
    }
    if (std::ranges::any_of(frames, [](const auto& f) { return f == nullptr; })) return std::nullopt;
    return frames;
}

std::shared_ptr<ProgramOverlaySource> ProgramOverlay::source() const {
    std::lock_guard lock(source_mutex_);
    return source_;
}

void ProgramOverlay::set_source(std::shared_ptr<ProgramOverlaySource> source) {
    const bool given = source != nullptr;
    {
        std::lock_guard lock(source_mutex_);
        source_ = source;
    }
    if (given) {
        std::optional<double> last;
        {
            std::lock_guard lock(last_time_mutex_);
            last = last_time_;
        }
        std::vector<std::string> candidates;
        {
            std::lock_guard lock(placements_mutex_);
            candidates = opening_candidates(placements_, last, true, horizon_only());
        }
        source->prepare(candidates);
    }
    forget_on_screen();
}

void ProgramOverlay::set_program_sequence(const utils::Uuid& sequence) {
    std::lock_guard lock(program_sequence_mutex_);
    const bool changed = !program_sequence_ || *program_sequence_ != sequence;
    program_sequence_ = sequence;
    if (changed) {
        std::lock_guard last(last_time_mutex_);
        last_time_.reset();
    }
}

std::optional<utils::Uuid> ProgramOverlay::program_sequence() const {
    std::lock_guard lock(program_sequence_mutex_);
    return program_sequence_;
}

void ProgramOverlay::set_placements_provider(PlacementsProvider provider) {
    std::lock_guard lock(placements_provider_mutex_);
    placements_provider_ = provider ? std::make_shared<const PlacementsProvider>(std::move(provider)) : nullptr;
}

void ProgramOverlay::set_captions_provider(CaptionsProvider provider) {
    {
        std::lock_guard lock(captions_provider_mutex_);
        captions_provider_ = provider ? std::make_shared<const CaptionsProvider>(std::move(provider)) : nullptr;
    }
    forget_on_screen();
}

std::optional<CaptionDrag> ProgramOverlay::caption_drag() const {
    std::lock_guard lock(caption_drag_mutex_);
    return caption_drag_;
}

void ProgramOverlay::set_caption_drag(std::optional<CaptionDrag> drag) {
    bool ended = false;
    {
        std::lock_guard lock(caption_drag_mutex_);
        ended = !drag && caption_drag_;
        caption_drag_ = std::move(drag);
    }
    if (ended) forget_on_screen();
}

void ProgramOverlay::forget_on_screen() { remember({}); }

void ProgramOverlay::remember(OnScreen on_screen) {
    std::lock_guard lock(on_screen_mutex_);
    on_screen_ = std::move(on_screen);
}

void ProgramOverlay::rewritten(const std::string& path, const std::optional<graphic_edit::LiveRewrite>& rewrite) {
    if (auto s = source()) {
        if (!(rewrite && s->rewrite_in_place(path, *rewrite))) s->invalidate(path);
    }
    forget_on_screen();
}

void ProgramOverlay::refresh_placements() {
    std::shared_ptr<const PlacementsProvider> provider;
    {
        std::lock_guard lock(placements_provider_mutex_);
        provider = placements_provider_;
    }
    const std::optional<utils::Uuid> sequence = program_sequence();
    if (!provider || !sequence) return;
    std::optional<std::vector<GraphicsPlacement>> fresh = (*provider)(*sequence);
    if (!fresh) return;
    std::vector<std::string> candidates;
    {
        std::lock_guard lock(placements_mutex_);
        if (*fresh == placements_) return;
        std::optional<double> last;
        {
            std::lock_guard last_lock(last_time_mutex_);
            last = last_time_;
        }
        candidates = opening_candidates(*fresh, last, true, horizon_only());
        placements_ = std::move(*fresh);
    }
    {
        std::lock_guard lock(nearby_mutex_);
        nearby_ = {};
    }
    forget_on_screen();
    if (auto s = source()) s->prepare(candidates);
}

bool ProgramOverlay::prepare_start(double start_time, double value) {
    auto s = source();
    if (!s) return true;
    refresh_placements();
    std::vector<std::pair<GraphicsPlacement, double>> layers;
    {
        std::lock_guard lock(placements_mutex_);
        layers = html_engine::active_layers(placements_, start_time);
    }
    if (layers.empty()) return true;
    return s->prepare_start(layers, value);
}

OverlayDecision ProgramOverlay::resolve(bool refresh, double t) {
    using Kind = OverlayDecision::Kind;
    auto s = source();
    if (!s) return {Kind::Clear, {}};
    if (!refresh) {
        std::lock_guard lock(on_screen_mutex_);
        switch (on_screen_.kind) {
            case OnScreen::Kind::Forgotten: return {Kind::Hold, {}};
            case OnScreen::Kind::Nothing: return {Kind::Clear, {}};
            case OnScreen::Kind::Layers: return {Kind::Show, on_screen_.layers};
        }
    }
    std::optional<double> step;
    {
        std::lock_guard lock(last_time_mutex_);
        const std::optional<double> previous = std::exchange(last_time_, t);
        if (previous && t - *previous > 0) step = t - *previous;
    }
    refresh_placements();

    const bool horizon_only_on = horizon_only();
    Nearby nearby;
    std::vector<std::pair<GraphicsPlacement, double>> layers;
    {
        std::lock_guard lock(placements_mutex_);
        nearby.upcoming = entering_soon(placements_, t, horizon_only_on);
        if (step && !nearby.upcoming.empty()) nearby.step_us = std::llround(*step * 1'000'000.0);
        nearby.candidates = opening_candidates(placements_, t, false, horizon_only_on);
    }
    bool nearby_changed = false;
    {
        std::lock_guard lock(nearby_mutex_);
        if (!(nearby == nearby_)) {
            nearby_ = nearby;
            nearby_changed = true;
        }
    }
    if (nearby_changed) {
        if (!nearby.candidates.empty()) s->prepare(nearby.candidates);
        if (!nearby.upcoming.empty()) s->warm_entries(nearby.upcoming, step);
    }
    {
        std::lock_guard lock(placements_mutex_);
        layers = html_engine::active_layers(placements_, t);
    }

    const std::optional<CaptionDrag> drag = caption_drag();
    std::shared_ptr<const CaptionsProvider> captions;
    {
        std::lock_guard lock(captions_provider_mutex_);
        captions = captions_provider_;
    }
    const std::optional<utils::Uuid> sequence = program_sequence();
    std::optional<ShownCaptions> shown;
    bool release_drag = false;
    if (captions && sequence) {
        std::lock_guard lock(captions_shown_mutex_);
        const bool shown_before = captions_shown_;
        shown = (*captions)(*sequence, t, drag ? &*drag : nullptr);
        const bool busy = !shown;
        if (busy && captions_shown_) return {Kind::Hold, {}};
        if (shown) {
            captions_shown_ = shown->primary.has_value() || shown->dragged.has_value();
            release_drag = shown->release_drag;
        }
        if (scrub_diag_enabled()) {
            const bool caption = shown && (shown->primary || shown->dragged);
            scrub_diag::write_diagnostic(fmt::format("overlay_captions t={:.3f} busy={} caption={} shown={} dragged={}", t, busy,
                                         caption, shown_before, drag.has_value()));
        }
    }
    if (release_drag) set_caption_drag(std::nullopt);

    const bool any_caption = shown && (shown->primary || shown->dragged);
    if (!any_caption && layers.empty()) {
        remember({OnScreen::Kind::Nothing, {}});
        return {Kind::Clear, {}};
    }
    std::vector<OverlayLayer> out;
    if (!layers.empty()) {
        auto frames = fetch_layers(*s, layers);
        if (!frames) return {Kind::Hold, {}};
        for (auto& frame : *frames) out.push_back({std::move(frame), 0, 0});
    }
    if (shown && shown->primary) {
        auto frame = s->caption_frame(*shown->primary);
        if (!frame) return {Kind::Hold, {}};
        out.push_back({std::move(frame), 0, 0});
    }
    if (shown && shown->dragged) {
        auto frame = s->caption_frame(*shown->dragged);
        if (!frame) return {Kind::Hold, {}};
        out.push_back({std::move(frame), drag ? drag->dx : 0.0f, drag ? drag->dy : 0.0f});
    }
    remember({OnScreen::Kind::Layers, out});
    return {Kind::Show, std::move(out)};
}

}  // namespace tavik::preview
