#include "html_engine/compositions.hpp"

#include <fmt/format.h>

#include "graphics/graphic_edit_written_hook.hpp"
#include "html_composition/probe.hpp"
#include "html_engine/host.hpp"
#include "html_engine/host_support.hpp"
#include "html_engine/sandbox.hpp"
#include "tavik-html-engine/composition.hpp"
#include "utils/log.hpp"

namespace tavik::html_engine_host {

namespace {

constexpr auto kOpenLimit = std::chrono::seconds(2);
constexpr auto kFirstFrameLimit = std::chrono::milliseconds(250);
constexpr std::uint32_t kDefaultWidth = 1920;
constexpr std::uint32_t kDefaultHeight = 1080;
// The largest page the engine is asked to lay out and paint: a document's
// declared size is outside input, and the engine allocates its surface
// from it before the first frame.
constexpr std::uint32_t kMaxPageSide = 8192;
constexpr std::uint64_t kMaxPagePixels = std::uint64_t{8192} * 4608;

std::string path_text(const fs::path& path) { return path.string(); }

}  // namespace

std::expected<std::unique_ptr<PageComposition>, html_engine::EngineError> open_engine_page(const OpenRequest& request) {
    auto composition = html_engine::Composition::open_scaled(request.url, request.width, request.height,
                                                              request.filter, request.scale);
    if (!composition) return std::unexpected(std::move(composition.error()));
    return adapt(std::move(*composition), [request](double scale) {
        return html_engine::Composition::open_scaled(request.url, request.width, request.height, request.filter,
                                                     scale);
    });
}

HtmlCompositions::HtmlCompositions(std::shared_ptr<HtmlCompositions> parent, std::chrono::nanoseconds caption_timeout,
                                   HostOptions options)
    : captions(caption_timeout),
      pages(parent ? 6 : 4),
      raster(options.raster),
      parent_(std::move(parent)),
      prepare_limit_(parent_ ? 6 : 4),
      options_(std::move(options)) {}

std::shared_ptr<HtmlCompositions> HtmlCompositions::make(std::shared_ptr<HtmlCompositions> parent,
                                                         std::chrono::nanoseconds caption_timeout,
                                                         HostOptions options) {
    std::shared_ptr<HtmlCompositions> host(
        new HtmlCompositions(std::move(parent), caption_timeout, std::move(options)));
    host->self_ = host;
    return host;
}

html_page_open::Checks HtmlCompositions::checks() {
    return {
        .refused = [this](const fs::path& path, const Stamp& stamp) { return refused(path, stamp); },
        .cached = [this](const fs::path& path, const Stamp& stamp) { return cached(path, stamp); },
    };
}

PageResult HtmlCompositions::page(const fs::path& path) {
    return html_page_open::get_or_open(
        opens, path, checks(),
        [this](const fs::path& p, const html_page_open::PageLoad& load) { return load_page(p, load); });
}

PageResult HtmlCompositions::load_page(const fs::path& path, const html_page_open::PageLoad& load) {
    std::uint32_t width = kDefaultWidth;
    std::uint32_t height = kDefaultHeight;
    if (auto info = html_composition::probe(path)) {
        width = info->width;
        height = info->height;
    }
    if (width > kMaxPageSide || height > kMaxPageSide || std::uint64_t{width} * height > kMaxPagePixels) {
        FrameRenderError why = FrameRenderError::failed(
            fmt::format("HTML page of {}x{} pixels is larger than graphics are drawn (at most {} pixels a side and "
                        "{} pixels in all)",
                        width, height, kMaxPageSide, kMaxPagePixels));
        log::warn(kCompositionsLogTarget, "html engine: graphic page too large",
                  {{"composition", path_text(path)}, {"width", std::to_string(width)},
                   {"height", std::to_string(height)}});
        remember_failure(path, load.stamp, why);
        return std::unexpected(std::move(why));
    }
    auto prepared = html_engine_sandbox::open_page(path);
    if (!prepared) {
        const std::string error = prepared.error().to_string();
        log::warn(kCompositionsLogTarget, "html engine: graphic page not prepared",
                  {{"composition", path_text(path)}, {"error", error}});
        return std::unexpected(FrameRenderError::failed(error));
    }
    const auto started = std::chrono::steady_clock::now();
    const double scale = raster.scale(width, height);
    auto composition = options_.opener({prepared->url, prepared->filter, width, height, scale});
    if (!composition) {
        log::warn(kCompositionsLogTarget, "html engine: composition did not open",
                  {{"url", prepared->url}, {"error", composition.error().to_string()}});
        FrameRenderError why = html_engine::engine_error(composition.error(), kOpenLimit);
        remember_failure(path, load.stamp, why);
        return std::unexpected(std::move(why));
    }
    // The first paint warms the page; its answer does not matter.
    (void)(*composition)->frame_at_with("", 0.0, kFirstFrameLimit);
    const auto open_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    log::info(kCompositionsLogTarget, "html engine: composition opened",
              {{"url", prepared->url},
               {"width", std::to_string(width)},
               {"height", std::to_string(height)},
               {"scale", fmt::format("{}", scale)},
               {"open_ms", std::to_string(open_ms)}});
    return load.publish(pages, Page::make(std::move(*composition), width, height, options_.page));
}

PagePtr HtmlCompositions::cached(const fs::path& path, const Stamp& stamp) {
    PagePtr page;
    {
        std::lock_guard lock(pages.mutex);
        page = pages.table.find(path, stamp);
        if (!page) return nullptr;
        const double scale = raster.scale(page->width(), page->height());
        const double before = set_scale(*page, scale);
        if (before != scale) {
            log::info(kCompositionsLogTarget, "html engine: page repaints at a new raster scale",
                      {{"composition", path_text(path)},
                       {"before", fmt::format("{}", before)},
                       {"scale", fmt::format("{}", scale)}});
        }
        if (!page->composition().is_closed()) return page;
        pages.table.remove(path);
    }
    const PageComposition& composition = page->composition();
    if (!composition.is_hung()) return nullptr;
    if (auto why = composition.failure()) {
        log::warn(kCompositionsLogTarget, "html engine: page cannot draw; refused until its file changes",
                  {{"composition", path_text(path)}, {"why", *why}});
        remember_failure(path, stamp, FrameRenderError::failed("HTML page cannot draw: " + *why));
    } else {
        log::warn(kCompositionsLogTarget, "html engine: page stopped answering; refused until its file changes",
                  {{"composition", path_text(path)}});
        remember_failure(path, stamp,
                         FrameRenderError::failed("HTML page stopped answering after repeated frame paint timeouts"));
    }
    return nullptr;
}

std::optional<FrameRenderError> HtmlCompositions::refused(const fs::path& path, const Stamp& stamp) {
    std::lock_guard lock(failures_mutex);
    return html_page_failures::refused(failures, path, stamp, options_.now());
}

void HtmlCompositions::remember_failure(const fs::path& path, const Stamp& stamp, FrameRenderError why) {
    std::lock_guard lock(failures_mutex);
    html_page_failures::remember(failures, path, stamp, std::move(why), options_.now());
}

void HtmlCompositions::take_rewrite(const fs::path& path, const graphic_edit::LiveRewrite& rewrite,
                                    std::string_view script) {
    const Stamp before = rewrite.before;
    PagePtr page;
    {
        std::lock_guard lock(pages.mutex);
        page = pages.table.find(path, before);
    }
    const bool taken = page && take_edit(*page, script);
    PagePtr dropped;
    {
        std::lock_guard lock(pages.mutex);
        if (taken) {
            // Still the version the edit was made from: it is now the new one.
            if (auto still = pages.table.find(path, before); still == page) {
                pages.table.remove(path);
                pages.table.keep(path, rewrite.after, std::move(still));
            }
        } else {
            dropped = pages.table.remove(path);
        }
    }
    // A last reference closes the page's composition: never under the lock.
    dropped.reset();
    log::info(kCompositionsLogTarget, "html engine: page took a document edit in place",
              {{"composition", path_text(path)}, {"taken", taken ? "true" : "false"}});
    std::lock_guard lock(editors_mutex);
    std::erase_if(editors, [&](EditorPage& editor) {
        if (editor.path != path || editor.stamp != before) return false;
        if (!take_edit(*editor.page, script)) return true;
        editor.stamp = rewrite.after;
        return false;
    });
}

}  // namespace tavik::html_engine_host
