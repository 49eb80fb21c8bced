#pragma once
// The application's hosts of HTML graphic pages over the offscreen engine.
// A host keeps the open page of each graphic file version (at most 4, or 6
// on the overlay host, least recently used leaving first), opens a page
// once however many threads ask, refuses a file version that failed
// recently, renders pages at the raster scale of the program monitor and
// applies document edits to open pages in place. The overlay host (built
// with the renderer host as parent) is the program overlay's source.
//
//   auto renderer = HtmlCompositions::make(nullptr, std::chrono::seconds(2));
//   auto overlay = HtmlCompositions::make(renderer, std::chrono::milliseconds(250));
//   auto frame = overlay->frame_at(path, state, 1.5);

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html_engine/caption_pages.hpp"
#include "html_engine/page.hpp"
#include "html_engine/page_failures.hpp"
#include "html_engine/page_open.hpp"
#include "html_engine/prepare_queue.hpp"
#include "html_engine/raster.hpp"
#include "preview/program_overlay.hpp"
#include "tavik-html-engine/request_filter.hpp"

namespace tavik::graphic_edit {
struct LiveRewrite;
}

namespace tavik::html_engine_host {

namespace fs = std::filesystem;
using html_composition_frames::FrameRenderError;
using html_page_open::PageResult;
using html_page_open::Stamp;
using PagePtr = std::shared_ptr<Page>;

// What the engine is asked to open for a page.
struct OpenRequest {
    std::string url;
    html_engine::RequestFilter filter;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1;
};
using CompositionOpener =
    std::function<std::expected<std::unique_ptr<PageComposition>, html_engine::EngineError>(const OpenRequest&)>;

// The engine's scaled composition, adapted for a page.
std::expected<std::unique_ptr<PageComposition>, html_engine::EngineError> open_engine_page(const OpenRequest& request);

struct HostOptions {
    CompositionOpener opener = open_engine_page;
    PageOptions page = Page::process_options();
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    RasterSettings raster = RasterSettings::process();
};

// A page opened at a requested size for the editor's sized frames.
struct EditorPage {
    fs::path path;
    Stamp stamp;
    PagePtr page;
};

class HtmlCompositions final : public preview::ProgramOverlaySource {
public:
    static std::shared_ptr<HtmlCompositions> make(std::shared_ptr<HtmlCompositions> parent,
                                                  std::chrono::nanoseconds caption_timeout, HostOptions options = {});
    HtmlCompositions(const HtmlCompositions&) = delete;
    HtmlCompositions& operator=(const HtmlCompositions&) = delete;

    // The page of the file's current version: refused, cached or opened.
    PageResult page(const fs::path& path);
    // Opens the page in the engine and publishes it; only get_or_open calls it.
    PageResult load_page(const fs::path& path, const html_page_open::PageLoad& load);
    // The open page of this version, at the current raster scale; a page
    // whose composition closed is dropped (and remembered when it hung).
    PagePtr cached(const fs::path& path, const Stamp& stamp);
    std::optional<FrameRenderError> refused(const fs::path& path, const Stamp& stamp);
    void remember_failure(const fs::path& path, const Stamp& stamp, FrameRenderError why);
    // Applies a document edit to the open pages of the version before it.
    void take_rewrite(const fs::path& path, const graphic_edit::LiveRewrite& rewrite, std::string_view script);

    // The program overlay's source.
    std::shared_ptr<const preview::OverlayFrame> frame_at(const std::string& path,
                                                          const std::optional<std::string>& state,
                                                          double time) override;
    void prepare(const std::vector<std::string>& paths) override;
    void warm_entries(const std::vector<html_engine::GraphicsPlacement>& placements,
                      std::optional<double> step) override;
    bool prepare_start(const std::vector<std::pair<html_engine::GraphicsPlacement, double>>& items,
                       double step) override;
    void invalidate(const std::string& path) override;
    bool rewrite_in_place(const std::string& path, const graphic_edit::LiveRewrite& rewrite) override;
    std::shared_ptr<const preview::OverlayFrame> caption_frame(
        const html_engine::captions::CaptionFrameRequest& request) override;

    const std::shared_ptr<HtmlCompositions>& parent() const { return parent_; }
    std::size_t prepare_limit() const { return prepare_limit_; }
    std::shared_ptr<HtmlCompositions> strong() const { return self_.lock(); }
    html_page_open::Checks checks();

    html_engine::captions::CaptionPages captions;
    html_page_open::Pages pages;
    html_page_open::PageOpens opens;
    std::mutex editors_mutex;
    std::vector<EditorPage> editors;  // guarded by editors_mutex
    std::mutex queue_mutex;
    PrepareQueue queue;  // guarded by queue_mutex
    std::mutex failures_mutex;
    html_page_failures::PageFailures failures;  // guarded by failures_mutex
    RasterTarget raster;

private:
    HtmlCompositions(std::shared_ptr<HtmlCompositions> parent, std::chrono::nanoseconds caption_timeout,
                     HostOptions options);

    std::shared_ptr<HtmlCompositions> parent_;
    std::size_t prepare_limit_;
    HostOptions options_;
    std::weak_ptr<HtmlCompositions> self_;
};

}  // namespace tavik::html_engine_host
