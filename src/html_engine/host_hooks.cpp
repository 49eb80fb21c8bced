#include "html_engine/host_hooks.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "html_composition/engine.hpp"
#include "html_engine/caption_pages.hpp"
#include "html_engine/compositions.hpp"
#include "html_engine/host.hpp"
#include "html_engine/host_support.hpp"
#include "html_engine/sandbox.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "html_composition/layout.hpp"
#include "html_composition/probe.hpp"
#include "mlt_engine/compiler/html_graphics.hpp"
#include "ipc/project_sessions.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/frame_rate.hpp"
#include "utils/log.hpp"

namespace tavik::html_engine_host {

namespace {

constexpr std::string_view kHostHooksLogTarget = "tavik_app_lib::html_engine::host_hooks";
constexpr Duration kHookLimit = std::chrono::seconds(2);
constexpr auto kEvaluateLimit = std::chrono::seconds(10);
constexpr auto kAuditLimit = std::chrono::seconds(20);
constexpr std::size_t kEditorPages = 2;

using frames::FrameResult;
using Host = std::shared_ptr<HtmlCompositions>;

FrameResult copied(std::expected<FramePtr, FrameRenderError> frame) {
    if (!frame) return std::unexpected(std::move(frame.error()));
    if (!*frame) return std::unexpected(FrameRenderError::failed("the page drew no frame"));
    return frames::HtmlFrame{(*frame)->pixels, (*frame)->width, (*frame)->height};
}

// One-shot use of a page: its edit lock keeps in-place edits out meanwhile.
FrameResult render_page(Page& page, const std::optional<std::string>& state, double seconds) {
    std::lock_guard lock(page.edit_lock);
    return copied(render_result(page.composition(), shared_state(state), kHookLimit, seconds));
}

std::string inspection_script(frames::Inspection kind) {
    return kind == frames::Inspection::Elements ? "window.__tavik.elements()" : "window.__tavik.readableText()";
}

template <class F>
frames::Hook<F> hook(F f) {
    return std::make_shared<const F>(std::move(f));
}

// The foreground window's project, read without waiting; none when busy or
// no window is open.
template <class F>
auto with_foreground_project(platform::AppHandle& app, F use) -> std::optional<decltype(use(std::declval<const types::ProjectState&>()))> {
    const auto sessions = app.managed().get<ipc::ProjectSessionsView>();
    if (!sessions) return std::nullopt;
    const auto session = sessions->for_window(sessions->foreground_label());
    if (!session) return std::nullopt;
    auto project = session->state().project.project.try_read();
    if (!project) return std::nullopt;
    return use(*project);
}

const types::Sequence* find_sequence(const types::ProjectState& project, const utils::Uuid& id) {
    for (const auto& sequence : project.sequences) {
        if (sequence.id == id) return &sequence;
    }
    return nullptr;
}

}  // namespace

std::expected<PagePtr, FrameRenderError> editor_page(HtmlCompositions& host, const fs::path& path,
                                                     std::uint32_t width, std::uint32_t height) {
    const Stamp stamp = html_composition::document_stamp(path);
    {
        std::lock_guard lock(host.editors_mutex);
        for (const EditorPage& e : host.editors) {
            if (e.path == path && e.stamp == stamp && e.page->width() == width && e.page->height() == height) {
                return e.page;
            }
        }
    }
    auto prepared = html_engine_sandbox::open_page(path);
    if (!prepared) return std::unexpected(FrameRenderError::failed(prepared.error().to_string()));
    auto composition = open_engine_page({prepared->url, prepared->filter, width, height, 1.0});
    if (!composition) return std::unexpected(html_engine::engine_error(composition.error(), kHookLimit));
    (void)(*composition)->frame_at_with("", 0.0, std::chrono::milliseconds(250));
    PagePtr page = Page::make(std::move(*composition), width, height);
    std::lock_guard lock(host.editors_mutex);
    // An older version of this document at this size is replaced; other
    // sizes stay, so an editor resizing between two sizes reuses both.
    std::erase_if(host.editors, [&](const EditorPage& e) {
        return e.path == path && e.page->width() == width && e.page->height() == height;
    });
    host.editors.push_back(EditorPage{path, stamp, page});
    while (host.editors.size() > kEditorPages) host.editors.erase(host.editors.begin());
    return page;
}

std::pair<std::uint32_t, std::uint32_t> caption_raster_size(std::uint32_t width, std::uint32_t height) {
    constexpr double kLimit = 1920.0 * 1080.0;
    const double area = double(width) * double(height);
    if (area <= kLimit) return {width, height};
    const double scale = std::sqrt(kLimit / area);
    const auto side = [scale](std::uint32_t v) { return std::uint32_t(std::max(1.0, std::round(v * scale))); };
    return {side(width), side(height)};
}

mlt::FrameRenderer frame_source_renderer(std::shared_ptr<HtmlCompositions> host) {
    return [host = std::move(host)](std::string_view identifier, std::span<std::uint8_t> rgba, std::int32_t width,
                                    std::int32_t height, double seconds) {
        const auto request = html_composition_layout::GraphicRequest::from_json(identifier);
        if (!request || width <= 0 || height <= 0) return false;
        const auto w = static_cast<std::uint32_t>(width);
        const auto h = static_cast<std::uint32_t>(height);
        // The overlay's pages are open already and answer fast, but they
        // paint at the monitor's raster scale: their frame serves only when
        // it is the asked size. Anything else is drawn at that size.
        const auto native = html_composition::probe(request->document);
        if (!native || (native->width == w && native->height == h)) {
            const auto frame = host->frame_at(request->document.string(), request->state, seconds);
            if (frame && frame->width == w && frame->height == h && frame->pixels.size() == rgba.size()) {
                mlt_engine::compiler::html_graphics::write_straight_rgba(frame->pixels, rgba);
                return true;
            }
        }
        auto fitted = frames::render_fitted_result(request->document, request->state, seconds, w, h);
        if (!fitted) return false;
        if (fitted->width != w || fitted->height != h || fitted->pixels.size() != rgba.size()) {
            log::warn(kHostHooksLogTarget, "html engine: graphic frame is not the clip's size",
                      {{"composition", request->document.string()},
                       {"page", fmt::format("{}x{}", fitted->width, fitted->height)},
                       {"clip", fmt::format("{}x{}", w, h)}});
            return false;
        }
        const std::vector<std::uint8_t>& pixels = fitted->pixels;
        mlt_engine::compiler::html_graphics::write_straight_rgba(pixels, rgba);
        return true;
    };
}

preview::PlacementsProvider placements_provider(platform::AppHandle& app, std::shared_ptr<HtmlCompositions> host) {
    return [&app, host = std::move(host)](const utils::Uuid& id) -> std::optional<std::vector<html_engine::GraphicsPlacement>> {
        auto placed = with_foreground_project(
            app, [&](const types::ProjectState& project) -> std::optional<std::vector<html_engine::GraphicsPlacement>> {
                const types::Sequence* sequence = find_sequence(project, id);
                if (!sequence) return std::nullopt;
                std::optional<PixelSize> monitor;
                if (auto preview = app.managed().get<preview::MetalPreviewState>()) {
                    monitor = preview->program_panel_pixel_dimensions();
                }
                host->raster.show(sequence->width, sequence->height, monitor_limit(monitor));
                return html_composition::graphics_placements(*sequence, project.media_items);
            });
        if (!placed) return std::nullopt;
        return *placed;
    };
}

preview::CaptionsProvider captions_provider(platform::AppHandle& app) {
    return [&app](const utils::Uuid& id, double t, const preview::CaptionDrag* drag) -> std::optional<preview::ShownCaptions> {
        if (!html_engine::captions::engine_draws_captions()) return preview::ShownCaptions{};
        const auto sessions = app.managed().get<ipc::ProjectSessionsView>();
        if (!sessions) return preview::ShownCaptions{};
        const auto session = sessions->for_window(sessions->foreground_label());
        if (!session) return preview::ShownCaptions{};
        auto project = session->state().project.project.try_read();
        if (!project) return std::nullopt;  // busy
        const types::Sequence* sequence = find_sequence(*project, id);
        if (!sequence) return preview::ShownCaptions{};
        const auto [width, height] = caption_raster_size(sequence->width, sequence->height);
        const auto rate = utils::frame_rate::approximate_fps_to_rational(sequence->fps);
        const auto frame = std::int64_t(std::llround(t * rate.numerator / rate.denominator));
        auto shown = html_engine::captions::shown_captions(*sequence, rate.numerator, rate.denominator, frame, width,
                                                           height, drag ? &drag->cue : nullptr);
        return preview::ShownCaptions{std::move(shown.rest), std::move(shown.held), shown.held_missing};
    };
}

HostHooks start_hosts(platform::AppHandle& app) {
    const Host renderer = HtmlCompositions::make(nullptr, std::chrono::seconds(2));
    const Host overlay = HtmlCompositions::make(renderer, std::chrono::milliseconds(250));
    HostHooks hooks;
    hooks.invalidator = hook<frames::InvalidatorHook>([renderer](const fs::path& path) {
        renderer->invalidate(path.string());
    });
    hooks.renderer = hook<frames::RendererHook>(
        [renderer](const fs::path& path, const std::optional<std::string>& state, double seconds) -> FrameResult {
            auto page = renderer->page(path);
            if (!page) return std::unexpected(std::move(page.error()));
            return render_page(**page, state, seconds);
        });
    hooks.sized_renderer = hook<frames::SizedRendererHook>(
        [renderer](const fs::path& path, const std::optional<std::string>& state, double seconds, std::uint32_t w,
                   std::uint32_t h) -> FrameResult {
            auto page = editor_page(*renderer, path, w, h);
            if (!page) return std::unexpected(std::move(page.error()));
            return render_page(**page, state, seconds);
        });
    hooks.auditor = hook<frames::AuditorHook>(
        [renderer](const fs::path& path, double seconds) -> std::optional<std::string> {
            auto page = renderer->page(path);
            if (!page) return std::nullopt;
            auto text = (*page)->composition().audit_at(seconds, kAuditLimit);
            if (!text) {
                log::warn(kHostHooksLogTarget, "html engine: layout audit unavailable",
                          {{"time_secs", fmt::format("{}", seconds)}, {"error", text.error().to_string()}});
                return std::nullopt;
            }
            return std::move(*text);
        });
    hooks.inspector = hook<frames::InspectorHook>(
        [renderer](const fs::path& path, double seconds,
                   frames::Inspection kind) -> std::expected<std::string, FrameRenderError> {
            auto page = renderer->page(path);
            if (!page) return std::unexpected(std::move(page.error()));
            std::lock_guard lock((*page)->edit_lock);
            auto drawn = render_result((*page)->composition(), nullptr, kHookLimit, seconds);
            if (!drawn) return std::unexpected(std::move(drawn.error()));
            auto text = (*page)->composition().evaluate(inspection_script(kind), kHookLimit);
            if (!text) return std::unexpected(html_engine::engine_error(text.error(), kHookLimit));
            return std::move(*text);
        });
    hooks.evaluator = hook<frames::EvaluatorHook>(
        [renderer](const fs::path& path, const std::string& script) -> std::optional<std::string> {
            auto page = renderer->page(path);
            if (!page) return std::nullopt;
            std::lock_guard lock((*page)->edit_lock);
            auto text = (*page)->composition().evaluate(script, kEvaluateLimit);
            if (!text) {
                log::warn(kHostHooksLogTarget, "html engine: page evaluation unavailable", {{"error", text.error().to_string()}});
                return std::nullopt;
            }
            return std::move(*text);
        });
    // The caption pages are the renderer host's own.
    hooks.caption_renderer = std::make_shared<html_engine::captions::EngineCaptionPage>(
        std::shared_ptr<html_engine::captions::CaptionPages>(renderer, &renderer->captions));
    hooks.install_overlay = [overlay](platform::AppHandle& handle) {
        if (auto preview = handle.managed().get<preview::MetalPreviewState>()) {
            preview->program_overlay().set_placements_provider(placements_provider(handle, overlay));
            preview->program_overlay().set_captions_provider(captions_provider(handle));
            preview->program_overlay().set_source(overlay);
        }
    };
    hooks.remove_overlay = [](platform::AppHandle& handle) {
        if (auto preview = handle.managed().get<preview::MetalPreviewState>()) {
            preview->program_overlay().set_source(nullptr);
            preview->program_overlay().set_placements_provider(nullptr);
            preview->program_overlay().set_captions_provider(nullptr);
        }
    };
    hooks.frame_renderer = frame_source_renderer(overlay);
    (void)app;
    return hooks;
}

}  // namespace tavik::html_engine_host
