#pragma once
// The bake watch: lets the code that prepares an export observe the graphics
// baking that runs deep inside its compile on the same thread, receiving
// progress and asking the baking to stop. The slot is per thread, so baking
// on any other thread is never observed nor cancelled.
//
//   auto plan = watched(BakeWatch{on_progress, is_cancelled}, [&] { return build_plan(); });

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

namespace tavik::mlt_engine::compiler::html_graphics {

struct BakeWatch {
    std::function<void(std::string_view graphic, std::uint32_t done, std::uint32_t total)> progress;
    std::function<bool()> cancelled;
};

namespace detail {
// Puts the watch into the thread's slot (dropping one already there) and
// takes it out again when destroyed, also while unwinding.
class Unwatch {
public:
    explicit Unwatch(BakeWatch watch);
    ~Unwatch();
    Unwatch(const Unwatch&) = delete;
    Unwatch& operator=(const Unwatch&) = delete;
};
}  // namespace detail

// Runs `build` with `watch` installed on the calling thread.
template <typename Build>
decltype(auto) watched(BakeWatch watch, Build&& build) {
    detail::Unwatch guard(std::move(watch));
    return std::forward<Build>(build)();
}

// Hands (graphic, done, total) to the thread's watch and answers its
// cancelled callable (true: stop); false without calling anything when no
// watch is installed.
bool report(std::string_view graphic, std::uint32_t done, std::uint32_t total);

// The watch's cancelled answer; false without a watch.
bool bake_cancelled();

}  // namespace tavik::mlt_engine::compiler::html_graphics
