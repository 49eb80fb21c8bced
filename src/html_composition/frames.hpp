#pragma once
// Frames of an HTML graphic drawn by the installed HTML engine, for the
// compiler's bakes: one frame of a document at a time, a forget request when
// the document changed, and the retry rule for paint time-outs. With no
// engine installed every render answers "not running".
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

// The installed renderer, or none (no engine host in this build yet).
std::shared_ptr<FrameRenderer> installed_renderer();
// Replaces the renderer for the whole process; none uninstalls.
void install_renderer(std::shared_ptr<FrameRenderer> renderer);

// Asks the installed renderer to forget `document`; nothing without one.
void invalidate(const std::filesystem::path& document);

// One frame of the document, or EngineNotRunning without a renderer.
FrameResult render_placed_result(const std::filesystem::path& document, const std::optional<std::string>& state,
                                 double seconds);

// How a retried render ended without a frame.
struct RetryFailure {
    bool cancelled = false;
    // The last failure (meaningless when cancelled).
    std::optional<FrameRenderError> error;
    std::uint32_t attempts = 0;
};

// Calls `render` until it gives a frame; only paint time-outs are retried,
// while fewer than max(attempts, 1) attempts were made. `cancelled` is asked
// before every attempt and, answering true, ends the render as cancelled.
std::expected<HtmlFrame, RetryFailure> render_with_retry(std::uint32_t attempts,
                                                         const std::function<FrameResult()>& render,
                                                         const std::function<bool()>& cancelled);

}  // namespace tavik::html_composition_frames
