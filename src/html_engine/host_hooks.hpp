#pragma once
// What the HTML composition hosts give the engine installation: the
// composition frame hooks of the renderer host, its caption renderer, and
// the overlay host's providers and source, which it installs and removes
// itself. Built once, after the engine started.

#include <functional>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <utility>

#include "html_composition/frames.hpp"
#include "tavik-mlt/frame_source.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::html_engine::captions {
class CaptionPage;
}

namespace tavik::html_engine_host {

namespace frames = html_composition_frames;

struct HostHooks {
    frames::Hook<frames::InvalidatorHook> invalidator;
    frames::Hook<frames::RendererHook> renderer;
    frames::Hook<frames::SizedRendererHook> sized_renderer;
    frames::Hook<frames::AuditorHook> auditor;
    frames::Hook<frames::InspectorHook> inspector;
    frames::Hook<frames::EvaluatorHook> evaluator;
    std::shared_ptr<html_engine::captions::CaptionPage> caption_renderer;
    // Installs and removes the program overlay's providers and source and
    // the frame-source renderer (the overlay host).
    std::function<void(platform::AppHandle&)> install_overlay;
    std::function<void(platform::AppHandle&)> remove_overlay;
    // What the render graph's host-frames producers paint through (the
    // overlay host): graphics the preview cannot lay above the picture.
    mlt::FrameRenderer frame_renderer;
};

// Builds the renderer host and the overlay host over the running engine.
HostHooks start_hosts(platform::AppHandle& app);

class HtmlCompositions;
class Page;
// A page of the document opened at exactly width × height for the editor's
// canvas; the host keeps the two most recently opened.
std::expected<std::shared_ptr<Page>, frames::FrameRenderError> editor_page(HtmlCompositions& host,
                                                                           const std::filesystem::path& path,
                                                                           std::uint32_t width, std::uint32_t height);

// The host-frames painter over `host`: reads the compiler's request
// ({"clip_id","document","state"}), draws the document at the asked size
// (fitted when its own size differs) and writes it as straight RGBA.
mlt::FrameRenderer frame_source_renderer(std::shared_ptr<HtmlCompositions> host);

// Captions of a sequence larger than 1920 × 1080 are drawn at that area,
// keeping the aspect.
std::pair<std::uint32_t, std::uint32_t> caption_raster_size(std::uint32_t width, std::uint32_t height);

}  // namespace tavik::html_engine_host
