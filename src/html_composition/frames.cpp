#include "html_composition/frames.hpp"

#include <algorithm>
#include <mutex>

#include "utils/log.hpp"

namespace tavik::html_composition_frames {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::html_composition::frames";

struct State {
    std::mutex lock;
    std::shared_ptr<FrameRenderer> renderer;
};

State& state() {
    static State value;
    return value;
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string FrameRenderError::message() const {
    return std::visit(Overloaded{
                          [](const frame_render_error::EngineNotRunning&) {
                              return std::string("the HTML engine is not running");
                          },
                          [](const frame_render_error::PaintTimeout& e) {
                              return "HTML frame paint timed out after " + std::to_string(e.millis) + " ms";
                          },
                          [](const frame_render_error::Failed& e) { return e.text; },
                      },
                      kind_);
}

std::shared_ptr<FrameRenderer> installed_renderer() {
    std::lock_guard lock(state().lock);
    return state().renderer;
}

void install_renderer(std::shared_ptr<FrameRenderer> renderer) {
    std::lock_guard lock(state().lock);
    state().renderer = std::move(renderer);
}

void invalidate(const std::filesystem::path& document) {
    if (auto renderer = installed_renderer()) renderer->invalidate(document);
}

FrameResult render_placed_result(const std::filesystem::path& document, const std::optional<std::string>& state,
                                 double seconds) {
    // The renderer is taken out of the lock so that a slow paint never
    // blocks installing another one.
    auto renderer = installed_renderer();
    if (!renderer) return std::unexpected(FrameRenderError::not_running());
    return renderer->render(document, state, seconds);
}

std::expected<HtmlFrame, RetryFailure> render_with_retry(std::uint32_t attempts,
                                                         const std::function<FrameResult()>& render,
                                                         const std::function<bool()>& cancelled) {
    const std::uint32_t limit = std::max<std::uint32_t>(attempts, 1);
    std::uint32_t made = 0;
    while (true) {
        if (cancelled && cancelled()) return std::unexpected(RetryFailure{true, std::nullopt, made});
        ++made;
        auto frame = render();
        if (frame) return std::move(*frame);
        if (frame.error().is<frame_render_error::PaintTimeout>() && made < limit) {
            log::warn(kLogTarget, "HTML frame paint timed out; retrying the same frame",
                      {{"attempt", std::to_string(made)}});
            continue;
        }
        return std::unexpected(RetryFailure{false, std::move(frame.error()), made});
    }
}

}  // namespace tavik::html_composition_frames
