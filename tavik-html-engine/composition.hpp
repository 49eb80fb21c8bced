#pragma once
// One offscreen page of the engine at a fixed logical size. Every call
// blocks with a time-out and is refused on the main thread (MainThread);
// calls on one composition run one at a time, calls on different ones in
// parallel. A composition that closed (browser gone, page error, hang
// rule) never reopens: the owner drops it and opens a new one.
//
//   auto page = Composition::open_with(url, 1920, 1080, filter);
//   auto frame = page->frame_at(1.5, std::chrono::seconds(2));

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tavik-html-engine/error.hpp"
#include "tavik-html-engine/frame.hpp"
#include "tavik-html-engine/request_filter.hpp"

namespace tavik::html_engine {

using Duration = std::chrono::nanoseconds;

// A print document is A4 at 96 dpi.
inline constexpr std::uint32_t kDocumentWidth = 794;
inline constexpr std::uint32_t kDocumentHeight = 1123;

class Composition {
public:
    struct Shared;

    // No request filter, not a document, scale 1.
    static std::expected<Composition, EngineError> open(std::string_view url, std::uint32_t width,
                                                         std::uint32_t height);
    // With a request filter (none: every request allowed), scale 1.
    static std::expected<Composition, EngineError> open_with(std::string_view url, std::uint32_t width,
                                                              std::uint32_t height, RequestFilter filter);
    static std::expected<Composition, EngineError> open_scaled(std::string_view url, std::uint32_t width,
                                                                std::uint32_t height, RequestFilter filter,
                                                                double scale);
    // A print document of 794 × 1123 CSS pixels; the page runtime is not
    // injected into it.
    static std::expected<Composition, EngineError> open_document(std::string_view url, RequestFilter filter);
    // The common body: waits up to 20 s for the page's load.
    static std::expected<Composition, EngineError> open_page(std::string_view url, std::uint32_t width,
                                                              std::uint32_t height, RequestFilter filter,
                                                              bool document, double scale);

    Composition(Composition&&) noexcept;
    Composition& operator=(Composition&&) noexcept;
    Composition(const Composition&) = delete;
    Composition& operator=(const Composition&) = delete;
    // Closes the page.
    ~Composition();

    // The frame at composition time `time` (seconds).
    std::expected<Frame, EngineError> frame_at(double time, Duration timeout);
    // The same, running `prelude` (script text) just before the frame call.
    std::expected<Frame, EngineError> frame_at_with(std::string_view prelude, double time, Duration timeout);
    // The JSON text of the script's awaited value; a throw or rejection
    // answers "null".
    std::expected<std::string, EngineError> evaluate(std::string_view script, Duration timeout);
    // The JSON text of the page runtime's layout audit at `time`.
    std::expected<std::string, EngineError> audit_at(double time, Duration timeout);
    // Prints the page to a PDF at `path` (A4, backgrounds, the page's CSS
    // page size), written atomically.
    std::expected<void, EngineError> print_pdf(const std::filesystem::path& path, Duration timeout);

    // Sets the device scale factor; answers the previous one.
    double set_scale(double scale);
    double scale() const;

    bool is_hung() const;
    bool is_closed() const;
    std::optional<std::string> failure() const;

    // The identity of the page for diagnostics (stable while it lives).
    std::uintptr_t identity() const;

    const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
    explicit Composition(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<std::mutex> serial_;
};

}  // namespace tavik::html_engine
