#pragma once
// Frames of an HTML graphic drawn by the installed HTML engine, for the
// compiler's bakes: one frame of a document at a time, a forget request when
// the document changed, and the retry rule for paint time-outs. With no
// engine installed every render answers "not running".
//
// The engine is one per process: one browser, started with the application,
// whose pages every window, render and export share, and which the library
// under src/html_engine/ opens and closes as a whole. So its drawing is
// offered here as process-wide slots that the engine's installation fills
// and empties (also when the browser dies and is started again), rather
// than as an object handed to each caller: an object per caller would still
// reach the one browser, and would go stale at every restart.
//
//   auto frame = render_with_retry(3, [&] { return render_placed_result(path, state, t); },
//                                  [] { return bake_cancelled(); });

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavik::html_composition_frames {

// Premultiplied BGRA, 8 bits per channel, rows top to bottom without padding.
struct HtmlFrame {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

namespace frame_render_error {
struct EngineNotRunning {
    friend bool operator==(const EngineNotRunning&, const EngineNotRunning&) = default;
};
struct PaintTimeout {
    std::uint64_t millis = 0;
    friend bool operator==(const PaintTimeout&, const PaintTimeout&) = default;
};
struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace frame_render_error

class FrameRenderError {
public:
    using Kind = std::variant<frame_render_error::EngineNotRunning, frame_render_error::PaintTimeout,
                              frame_render_error::Failed>;
    template <typename K>
        requires std::is_constructible_v<Kind, K&&>
    FrameRenderError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: implicit by design

    static FrameRenderError not_running() { return frame_render_error::EngineNotRunning{}; }
    static FrameRenderError timed_out(std::uint64_t millis) { return frame_render_error::PaintTimeout{millis}; }
    static FrameRenderError failed(std::string text) { return frame_render_error::Failed{std::move(text)}; }

    const Kind& kind() const { return kind_; }
    template <typename K> bool is() const { return std::holds_alternative<K>(kind_); }
    template <typename K> const K* as() const { return std::get_if<K>(&kind_); }

    // "the HTML engine is not running", "HTML frame paint timed out after {} ms",
    // or the failure text as it is.
    std::string message() const;
    friend bool operator==(const FrameRenderError&, const FrameRenderError&) = default;

private:
    Kind kind_;
};

using FrameResult = std::expected<HtmlFrame, FrameRenderError>;

// What the HTML engine host installs to draw graphic documents.
class FrameRenderer {
public:
    virtual ~FrameRenderer() = default;
    // One frame of `document` at `seconds`, with the clip's placement state
    // (JSON text) when it has one.
    virtual FrameResult render(const std::filesystem::path& document, const std::optional<std::string>& state,
                               double seconds) = 0;
    // Drops any page or cached frames of `document`.
    virtual void invalidate(const std::filesystem::path& document) = 0;
};

// What `inspect` asks of a page: its element records or its readable text.
enum class Inspection { Elements, ReadableText };

// The hooks the engine installation fills; each slot holds one shared,
// thread-safe function, or none (then every call behaves as if the engine
// were not running). A hook is called outside its slot's lock, so a long
// render never blocks a setter or another caller.
using RendererHook = std::function<FrameResult(const std::filesystem::path& document,
                                               const std::optional<std::string>& state, double seconds)>;
using SizedRendererHook =
    std::function<FrameResult(const std::filesystem::path& document, const std::optional<std::string>& state,
                              double seconds, std::uint32_t width, std::uint32_t height)>;
using AuditorHook = std::function<std::optional<std::string>(const std::filesystem::path& document, double seconds)>;
using InspectorHook = std::function<std::expected<std::string, FrameRenderError>(
    const std::filesystem::path& document, double seconds, Inspection inspection)>;
using EvaluatorHook =
    std::function<std::optional<std::string>(const std::filesystem::path& document, const std::string& script)>;
using PrinterHook = std::function<std::expected<void, FrameRenderError>(
    const std::filesystem::path& document, const std::filesystem::path& root, const std::filesystem::path& pdf)>;
using InvalidatorHook = std::function<void(const std::filesystem::path& document)>;

template <class F>
using Hook = std::shared_ptr<const F>;

void set_renderer(Hook<RendererHook> hook);
void set_sized_renderer(Hook<SizedRendererHook> hook);
void set_auditor(Hook<AuditorHook> hook);
void set_inspector(Hook<InspectorHook> hook);
void set_evaluator(Hook<EvaluatorHook> hook);
void set_printer(Hook<PrinterHook> hook);
void set_invalidator(Hook<InvalidatorHook> hook);

// The object form of the renderer and invalidator hooks (fakes): installs
// both from one object, none empties both.
std::shared_ptr<FrameRenderer> installed_renderer();
void install_renderer(std::shared_ptr<FrameRenderer> renderer);

// Asks the installed renderer to forget `document`; nothing without one.
void invalidate(const std::filesystem::path& document);

// One frame of the document, or EngineNotRunning without a renderer.
FrameResult render_placed_result(const std::filesystem::path& document, const std::optional<std::string>& state,
                                 double seconds);
// render_placed_result without a state; every error gives none.
std::optional<HtmlFrame> render(const std::filesystem::path& document, double seconds);
// The page drawn at exactly width × height pixels.
FrameResult render_sized_result(const std::filesystem::path& document, const std::optional<std::string>& state,
                                double seconds, std::uint32_t width, std::uint32_t height);
// The composition fitted into width × height: its own frame at its own
// size, else the sized render with "compositionFit" added to the state
// (the page scales and centres itself).
FrameResult render_fitted_result(const std::filesystem::path& document, const std::optional<std::string>& state,
                                 double seconds, std::uint32_t width, std::uint32_t height);
// The layout audit JSON at `seconds`; none without an engine.
std::optional<std::string> audit(const std::filesystem::path& document, double seconds);
std::expected<std::string, FrameRenderError> inspect(const std::filesystem::path& document, double seconds,
                                                     Inspection inspection);
// The JSON of the script's value; none without an engine.
std::optional<std::string> evaluate(const std::filesystem::path& document, const std::string& script);
// Prints `document` (its requests confined to `root`) to the PDF at `pdf`;
// the file is written when this succeeds.
std::expected<void, FrameRenderError> print_pdf(const std::filesystem::path& document,
                                                const std::filesystem::path& root, const std::filesystem::path& pdf);

// How a retried render ended without a frame.
struct RetryFailure {
    bool cancelled = false;
    // The last failure (meaningless when cancelled).
    std::optional<FrameRenderError> error;
    std::uint32_t attempts = 0;
    // "HTML frame rendering was cancelled", or the last failure's text.
    std::string message() const;
};
using FrameRetryError = RetryFailure;

// Calls `render` until it gives a frame; only paint time-outs are retried,
// while fewer than max(attempts, 1) attempts were made. `cancelled` is asked
// before every attempt and, answering true, ends the render as cancelled.
std::expected<HtmlFrame, RetryFailure> render_with_retry(std::uint32_t attempts,
                                                         const std::function<FrameResult()>& render,
                                                         const std::function<bool()>& cancelled);

// The frame at `seconds` of `render`, one time-out retried; otherwise
// "the HTML engine could not render a frame at composition time {t} s: {error}".
std::expected<HtmlFrame, std::string> required_frame(double seconds, const std::function<FrameResult()>& render);

}  // namespace tavik::html_composition_frames
