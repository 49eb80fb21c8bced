#pragma once
// One open HTML graphic of a host: an engine composition and the machinery
// that renders its frames ahead of need. Callers ask for the frame of a
// time and page state and wait at most 250 ms; the page's worker renders
// requested and predicted frames in the background and files them in the
// page's ahead state.
//
//   auto page = Page::make(adapt(std::move(composition)), 1920, 1080);
//   warm(*page, 0.0, state, 1.0 / 30);
//   if (auto frame = frame(*page, state, 0.0)) draw(*frame);

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html_composition/frames.hpp"
#include "html_engine/page_ahead.hpp"
#include "html_engine/worker.hpp"
#include "tavik-html-engine/error.hpp"
#include "tavik-html-engine/frame.hpp"

namespace tavik::html_engine {
class Composition;
}

namespace tavik::html_engine_host {

using Duration = std::chrono::nanoseconds;
using html_page_ahead::FrameKey;
using html_page_ahead::FramePtr;
using html_page_ahead::StateText;

// The calls a page makes of its composition; the engine's composition is
// adapted to it, tests give their own.
class PageComposition {
public:
    virtual ~PageComposition() = default;
    virtual std::expected<html_engine::Frame, html_engine::EngineError> frame_at_with(std::string_view prelude,
                                                                                     double time,
                                                                                     Duration timeout) = 0;
    virtual std::expected<std::string, html_engine::EngineError> evaluate(std::string_view script,
                                                                         Duration timeout) = 0;
    // The JSON text of the page runtime's layout audit at `time`.
    virtual std::expected<std::string, html_engine::EngineError> audit_at(double time, Duration timeout) = 0;
    // Answers the previous scale.
    virtual double set_scale(double scale) = 0;
    virtual double scale() const = 0;
    virtual bool is_hung() const = 0;
    virtual bool is_closed() const = 0;
    virtual std::optional<std::string> failure() const = 0;
    virtual std::uintptr_t identity() const = 0;
    // Another composition of the same document at the same size and scale,
    // fresh from its load and painted once, to render frames alongside
    // this one; none when there is no other (the default) or it did not
    // open. Blocks while the page loads.
    virtual std::unique_ptr<PageComposition> open_twin() { return nullptr; }
};

// Opens the adapted composition's document again at a scale.
using CompositionReopener =
    std::function<std::expected<html_engine::Composition, html_engine::EngineError>(double scale)>;

// The engine's composition for a page; with a reopener, it opens twins.
std::unique_ptr<PageComposition> adapt(html_engine::Composition composition, CompositionReopener reopen = {});

struct PageTwin;

struct PageState {
    html_page_ahead::Ahead ahead;
    // Incremented whenever the ready and in-flight frames become stale.
    std::uint64_t epoch = 0;
    // A work cycle is scheduled or running.
    bool working = false;
    // Compositions of the same document rendering alongside (page_twins.hpp).
    std::vector<std::shared_ptr<PageTwin>> twins;
    std::uint32_t twins_opening = 0;
    // Set once no twin may open again.
    bool no_twins = false;
};

struct PageOptions {
    html_page_ahead::Settings ahead = html_page_ahead::Settings::process();
    // A new thread per work cycle instead of the page's worker.
    bool oneshot = false;
    // Every worker render is recorded as a paint event.
    bool paint_events = false;
    // At most this many twins render alongside when the page's renders fall
    // behind playback: a full 1080p picture takes three to four playback
    // frames to render, and more pages than that only wait on the browser.
    std::uint32_t most_twins = 3;
    // A twin without work for this long closes: a browser page of its own
    // is memory the page no longer needs once playback stopped.
    std::chrono::milliseconds twin_idle_limit = std::chrono::seconds(10);
};

inline constexpr Duration kFrameWait = std::chrono::milliseconds(250);
inline constexpr Duration kRenderLimit = std::chrono::milliseconds(250);
inline constexpr Duration kEditLimit = std::chrono::seconds(2);

class Page {
public:
    static std::shared_ptr<Page> make(std::unique_ptr<PageComposition> composition, std::uint32_t width,
                                      std::uint32_t height, PageOptions options = process_options());
    static PageOptions process_options();

    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    ~Page();

    PageComposition& composition() const { return *composition_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    bool oneshot() const { return oneshot_; }
    bool paint_events() const { return paint_events_; }
    std::uint32_t most_twins() const { return most_twins_; }
    std::chrono::milliseconds twin_idle_limit() const { return twin_idle_limit_; }
    std::shared_ptr<Page> shared() { return self_.lock(); }

    std::mutex state_mutex;
    PageState state;  // guarded by state_mutex
    std::condition_variable changed;
    // Held while an in-place edit is evaluated and while a one-shot frame
    // of the page is rendered.
    std::mutex edit_lock;
    PageWorker worker;

private:
    Page(std::unique_ptr<PageComposition> composition, std::uint32_t width, std::uint32_t height,
         const PageOptions& options);
    std::unique_ptr<PageComposition> composition_;
    std::uint32_t width_;
    std::uint32_t height_;
    bool oneshot_;
    bool paint_events_;
    std::uint32_t most_twins_;
    std::chrono::milliseconds twin_idle_limit_;
    std::weak_ptr<Page> self_;
};

// One frame request: waits at most 250 ms; none when nothing came.
FramePtr frame(Page& page, const StateText& state, double time);
// Announces the next frame (and, with a playback step, what follows).
void warm(Page& page, double time, const StateText& state, std::optional<double> step);

struct StartRequest {
    StateText state;
    double start = 0;
    double step = 0;
    std::chrono::steady_clock::time_point deadline;
};
// Whether the first frames of playback were ready before the deadline.
bool prepare_start(Page& page, const StartRequest& request);

// Schedules a work cycle when there is work and none is scheduled; called
// with the state lock held.
void start_work(Page& page, std::unique_lock<std::mutex>& state_lock);
// Runs work cycles until nothing is left to render.
void work(Page& page);
// The same with a twin's composition (null: the page's own); a twin stops
// when it left the page.
void work_with(Page& page, PageTwin* twin);

// Renders one frame directly, with "window.__tavikState=<state or null>;"
// run first.
std::expected<FramePtr, html_composition_frames::FrameRenderError> render_result(PageComposition& composition,
                                                                                 const StateText& state,
                                                                                 Duration limit, double time);
// The prelude of a render.
std::string render_prelude(const StateText& state);

// Sets the raster scale; a change drops the ready frames. Answers the
// previous scale.
double set_scale(Page& page, double scale);
// Evaluates an in-place edit; true when the page answered exactly "true".
// The ready frames are dropped whatever it answered.
bool take_edit(Page& page, std::string_view script);

// Drops the ready frames and marks the in-flight one stale; with the state
// lock held.
void invalidate(PageState& state);

}  // namespace tavik::html_engine_host
