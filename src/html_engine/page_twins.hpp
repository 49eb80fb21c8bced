#pragma once
// A page's twins: further compositions of the page's document that render
// its ahead frames alongside the page's own. A 1080p frame keeps one
// browser page busy longer than a 30 fps playback frame lasts, while the
// browser paints several pages at once; so a page whose renders fall
// behind its playback plan opens as many twins as make up the difference
// (the same document, fresh from its load, at the page's scale; at most
// three by default) and each frame comes from whichever composition is
// free. A twin draws for a time what the page's own
// composition draws. A twin whose render fails leaves the page, its frame
// goes back to the page's own composition and no twin opens again; a page
// that took an in-place edit drops its twins and opens none again either,
// since a fresh load would not hold the edit. A twin that had no work for
// a while closes, and opens again when the page falls behind again.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "html_engine/page.hpp"

namespace tavik::html_engine_host {

struct PageTwin {
    explicit PageTwin(std::unique_ptr<PageComposition> opened) : composition(std::move(opened)) {}
    PageTwin(const PageTwin&) = delete;
    PageTwin& operator=(const PageTwin&) = delete;
    // Wakes the twin's thread, which then ends.
    ~PageTwin();

    std::unique_ptr<PageComposition> composition;
    std::shared_ptr<Signal> signal = std::make_shared<Signal>();
    std::once_flag started;
    bool working = false;  // guarded by the page's state lock
};

// How many twins keep up with playback when one render takes `render` and
// a frame lasts `step` seconds (either sign): none while one composition
// keeps up, at most `most`.
std::uint32_t twins_wanted(Duration render, double step, std::uint32_t most);

// Marks a run of work cycles pending on the twin's thread, started on the
// first wake; the thread holds its page and twin only while it works.
void wake_twin(Page& page, const std::shared_ptr<PageTwin>& twin);

// After a render that took `render`: opens in the background as many twins
// as the page's playback plan wants beyond those it has or is opening. With
// the state lock held.
void open_twin_when_behind(Page& page, Duration render);

// Whether `twin` is still one of the page's; with the state lock held.
bool is_twin_of(const PageState& state, const PageTwin& twin);

// Takes the twins out of the page and opens none again; the caller drops
// them after the state lock, since dropping one closes its composition.
std::vector<std::shared_ptr<PageTwin>> retire_twins(PageState& state);

}  // namespace tavik::html_engine_host
