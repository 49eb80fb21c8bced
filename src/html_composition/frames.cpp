#include "html_composition/frames.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "html_composition/probe.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

namespace tavik::html_composition_frames {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::html_composition::frames";

// One hook slot: a reader-writer lock around the shared function.
template <class F>
class Slot {
public:
    void set(Hook<F> hook) {
        Hook<F> previous;
        {
            std::unique_lock lock(mutex_);
            previous = std::exchange(hook_, std::move(hook));
        }
        // The previous function goes when its last caller is done with it.
    }
    Hook<F> get() const {
        std::shared_lock lock(mutex_);
        return hook_;
    }

private:
    mutable std::shared_mutex mutex_;
    Hook<F> hook_;
};

struct Slots {
    Slot<RendererHook> renderer;
    Slot<SizedRendererHook> sized;
    Slot<AuditorHook> auditor;
    Slot<InspectorHook> inspector;
    Slot<EvaluatorHook> evaluator;
    Slot<PrinterHook> printer;
    Slot<InvalidatorHook> invalidator;
    std::mutex object_lock;
    std::shared_ptr<FrameRenderer> object;
};

Slots& slots() {
    static Slots value;
    return value;
}

std::string shortest(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(std::begin(buffer), std::end(buffer), value);
    if (ec != std::errc()) return std::to_string(value);
    return std::string(buffer, end);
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

void set_renderer(Hook<RendererHook> hook) { slots().renderer.set(std::move(hook)); }
void set_sized_renderer(Hook<SizedRendererHook> hook) { slots().sized.set(std::move(hook)); }
void set_auditor(Hook<AuditorHook> hook) { slots().auditor.set(std::move(hook)); }
void set_inspector(Hook<InspectorHook> hook) { slots().inspector.set(std::move(hook)); }
void set_evaluator(Hook<EvaluatorHook> hook) { slots().evaluator.set(std::move(hook)); }
void set_printer(Hook<PrinterHook> hook) { slots().printer.set(std::move(hook)); }
void set_invalidator(Hook<InvalidatorHook> hook) { slots().invalidator.set(std::move(hook)); }

std::shared_ptr<FrameRenderer> installed_renderer() {
    std::lock_guard lock(slots().object_lock);
    return slots().object;
}

void install_renderer(std::shared_ptr<FrameRenderer> renderer) {
    std::lock_guard lock(slots().object_lock);
    slots().object = renderer;
    if (!renderer) {
        set_renderer(nullptr);
        set_invalidator(nullptr);
        return;
    }
    set_renderer(std::make_shared<const RendererHook>(
        [renderer](const std::filesystem::path& document, const std::optional<std::string>& state, double seconds) {
            return renderer->render(document, state, seconds);
        }));
    set_invalidator(std::make_shared<const InvalidatorHook>(
        [renderer](const std::filesystem::path& document) { renderer->invalidate(document); }));
}

void invalidate(const std::filesystem::path& document) {
    if (auto hook = slots().invalidator.get()) (*hook)(document);
}

FrameResult render_placed_result(const std::filesystem::path& document, const std::optional<std::string>& state,
                                 double seconds) {
    auto hook = slots().renderer.get();
    if (!hook) return std::unexpected(FrameRenderError::not_running());
    return (*hook)(document, state, seconds);
}

std::optional<HtmlFrame> render(const std::filesystem::path& document, double seconds) {
    auto frame = render_placed_result(document, std::nullopt, seconds);
    if (!frame) return std::nullopt;
    return std::move(*frame);
}

FrameResult render_sized_result(const std::filesystem::path& document, const std::optional<std::string>& state,
                                double seconds, std::uint32_t width, std::uint32_t height) {
    auto hook = slots().sized.get();
    if (!hook) return std::unexpected(FrameRenderError::not_running());
    return (*hook)(document, state, seconds, width, height);
}

FrameResult render_fitted_result(const std::filesystem::path& document, const std::optional<std::string>& state,
                                 double seconds, std::uint32_t width, std::uint32_t height) {
    const auto info = html_composition::probe(document);
    if (!info) return std::unexpected(FrameRenderError::failed("HTML layer document cannot be read"));
    if (width == info->width && height == info->height) return render_placed_result(document, state, seconds);
    nlohmann::json object = nlohmann::json::object();
    if (state) {
        auto parsed = json::parse_value(*state);
        if (!parsed) {
            return std::unexpected(FrameRenderError::failed("HTML placement state: " + parsed.error().to_string()));
        }
        if (!parsed->is_object()) {
            return std::unexpected(FrameRenderError::failed("HTML placement state must be an object"));
        }
        object = std::move(*parsed);
    }
    object["compositionFit"] = {{"sourceWidth", info->width},
                                {"sourceHeight", info->height},
                                {"targetWidth", width},
                                {"targetHeight", height}};
    auto text = json::to_canonical_json(object);
    if (!text) return std::unexpected(FrameRenderError::failed("HTML placement state: " + text.error().to_string()));
    return render_sized_result(document, *text, seconds, width, height);
}

std::optional<std::string> audit(const std::filesystem::path& document, double seconds) {
    auto hook = slots().auditor.get();
    if (!hook) return std::nullopt;
    return (*hook)(document, seconds);
}

std::expected<std::string, FrameRenderError> inspect(const std::filesystem::path& document, double seconds,
                                                     Inspection inspection) {
    auto hook = slots().inspector.get();
    if (!hook) return std::unexpected(FrameRenderError::not_running());
    return (*hook)(document, seconds, inspection);
}

std::optional<std::string> evaluate(const std::filesystem::path& document, const std::string& script) {
    auto hook = slots().evaluator.get();
    if (!hook) return std::nullopt;
    return (*hook)(document, script);
}

std::expected<void, FrameRenderError> print_pdf(const std::filesystem::path& document,
                                                const std::filesystem::path& root, const std::filesystem::path& pdf) {
    auto hook = slots().printer.get();
    if (!hook) return std::unexpected(FrameRenderError::not_running());
    return (*hook)(document, root, pdf);
}

std::string RetryFailure::message() const {
    if (cancelled) return "HTML frame rendering was cancelled";
    return error ? error->message() : std::string("HTML frame rendering failed");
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
                      {{"attempts", std::to_string(made)}});
            continue;
        }
        return std::unexpected(RetryFailure{false, std::move(frame.error()), made});
    }
}

std::expected<HtmlFrame, std::string> required_frame(double seconds, const std::function<FrameResult()>& render) {
    auto frame = render_with_retry(2, render, nullptr);
    if (frame) return std::move(*frame);
    const std::string error = frame.error().message();
    log::warn(kLogTarget, "required HTML frame failed", {{"time_secs", shortest(seconds)}, {"error", error}});
    return std::unexpected("the HTML engine could not render a frame at composition time " + shortest(seconds) +
                           " s: " + error);
}

}  // namespace tavik::html_composition_frames
