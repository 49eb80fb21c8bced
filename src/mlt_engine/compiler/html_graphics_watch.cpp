#include "mlt_engine/compiler/html_graphics_watch.hpp"

#include <optional>

namespace tavik::mlt_engine::compiler::html_graphics {

namespace {
thread_local std::optional<BakeWatch> WATCH;
}

namespace detail {

Unwatch::Unwatch(BakeWatch watch) { WATCH.emplace(std::move(watch)); }

Unwatch::~Unwatch() { WATCH.reset(); }

}  // namespace detail

bool report(std::string_view graphic, std::uint32_t done, std::uint32_t total) {
    if (!WATCH) return false;
    // Copies keep the callables alive should one of them replace the watch.
    auto progress = WATCH->progress;
    auto cancelled = WATCH->cancelled;
    if (progress) progress(graphic, done, total);
    return cancelled ? cancelled() : false;
}

bool bake_cancelled() {
    if (!WATCH || !WATCH->cancelled) return false;
    auto cancelled = WATCH->cancelled;
    return cancelled();
}

}  // namespace tavik::mlt_engine::compiler::html_graphics
