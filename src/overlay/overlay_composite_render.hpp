#pragma once
// Drawing an overlay over a background and writing the result: one PNG
// still, several PNG stills of one overlay and background, or one MP4.
//
// The overlay is a Source: an HTML overlay document on disk, or a description that
// is first generated into an HTML page. The HTML renderer paints the page;
// for a still its premultiplied raster is laid over one background frame
// here, pixel by pixel, and written with libpng (fast compression, the Up
// row filter on every row); for a video the page and the background become
// the two tracks of a throw-away sequence that the export plan encodes.
//
// Everything here blocks and runs on the blocking pool, several calls at a
// time; nothing touches the project. The background caches of
// overlay_background_cache are shared with other renders.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "html_composition/frames.hpp"
#include "overlay_background_cache.hpp"
#include "overlay_composite.hpp"
#include "overlay_composite_cache.hpp"
#include "overlay_layer.hpp"
#include "overlay_layer_document.hpp"
#include "types/media.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::mlt::timeline {
struct BgraFrame;
}

namespace tavik::overlay_composite_render {

using overlay_composite::HtmlRenderer;
using overlay_composite_cache::Rendered;
using Raster = html_composition_frames::HtmlFrame;

// The page the HTML engine paints. A temporary page is a file this module
// wrote; it is removed (errors ignored) when the Page goes away.
class Page {
public:
    Page(std::filesystem::path path, bool temporary) : path_(std::move(path)), temporary_(temporary) {}
    Page(Page&& other) noexcept;
    Page& operator=(Page&& other) noexcept;
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    ~Page();

    const std::filesystem::path& path() const { return path_; }
    bool temporary() const { return temporary_; }

private:
    std::filesystem::path path_;
    bool temporary_ = false;
};

// The overlay of a render: an HTML document's path, or a description drawn at its
// own fps.
struct Source {
    std::variant<std::filesystem::path, overlay_layer::OverlayTextSpec> overlay;

    static Source document(std::filesystem::path path) { return Source{std::move(path)}; }
    static Source spec(overlay_layer::OverlayTextSpec spec) { return Source{std::move(spec)}; }

    // The default still time: a document's last frame, or one second after
    // a description's last item appears.
    Result<double> settled_secs() const;
    // How long a page drawn for time `secs` must last: a document's own
    // duration; for a description the later of its settle time and `secs`, plus one
    // frame.
    Result<double> page_secs(double secs) const;
    // A document is its own page (nothing written); a description's page is
    // generated for `frame` and written at `page_path` (temporary).
    Result<Page> page(const std::filesystem::path& page_path, const overlay_layer_document::OverlayCanvas& frame) const;
};

// A background opened by `probe`, with the runtime that renders its frames.
struct MediaBackground {
    types::MediaItem media;
    bool still_image = false;
    const mlt::MltRuntime* runtime = nullptr;
};
// A transparent frame: the output keeps the overlay's own transparency.
struct BlankBackground {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
using CompositeBackground = std::variant<MediaBackground, BlankBackground>;

// One still of a batch: its time and where its PNG goes.
struct StillOutput {
    double secs = 0;
    std::filesystem::path output;
};

// One PNG at `output`.
Result<Rendered> render_still(const HtmlRenderer& renderer, const CompositeBackground& background,
                              const Source& source, const std::filesystem::path& page_path,
                              const std::filesystem::path& output, double secs);

// One PNG per still, in order, with one page and (over media) one
// background graph for all of them. The first failing still ends the batch;
// the PNGs written before it stay.
Result<Rendered> render_stills_batch(const HtmlRenderer& renderer, const CompositeBackground& background,
                                     const Source& source, const std::vector<StillOutput>& stills,
                                     const std::filesystem::path& page_path);

// One MP4 of the source over the background, through the export plan and
// the MLT avformat consumer (H.264).
Result<Rendered> render_video(const mlt::MltRuntime& runtime, const types::MediaItem& background, bool still_image,
                              const Source& source, const std::filesystem::path& page_path,
                              const std::filesystem::path& output);

// The background file as a media item and whether it is a still image,
// remembered by the file's stamp. EditRejected "the background {path} has
// no picture" for a file without a picture.
Result<overlay_background_cache::ProbedBackground> probe(const mlt::MltRuntime& runtime,
                                                         const std::filesystem::path& path);

// The page painted at exactly width × height. EditRejected "the overlay
// could not be drawn: …" for a renderer failure and "the overlay drew
// {}x{}, not the frame's {}x{}" for a raster of another size.
Result<Raster> overlay_frame(const HtmlRenderer& renderer, const std::filesystem::path& page, std::uint32_t width,
                             std::uint32_t height, double secs);

// BGRA pixels with their row stride.
struct FrameView {
    std::span<const std::uint8_t> bytes;
    std::uint64_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
FrameView view_of(const mlt::timeline::BgraFrame& frame);

// The premultiplied overlay (the frame's size) over the frame, as opaque
// straight RGBA rows of width × 4 bytes: c = min(255, o + (f × (255 − a) +
// 127) / 255). The frame's alpha is ignored. Rows the inputs do not fully
// hold stay black.
std::vector<std::uint8_t> over(const Raster& overlay, const FrameView& frame);

// Premultiplied BGRA to straight RGBA: c = min(255, (c × 255 + a / 2) / a);
// alpha 0 gives four zeros.
std::vector<std::uint8_t> straight_rgba(std::span<const std::uint8_t> premultiplied_bgra);

// An 8-bit RGBA PNG (fast compression, Up filter on every row); the image
// writer's error text on failure.
std::expected<void, std::string> write_png(const std::filesystem::path& path, std::span<const std::uint8_t> rgba,
                                           std::uint32_t width, std::uint32_t height);
// write_png with every failure as EditRejected "the composite still could
// not be written: …".
Result<void> save_rgba(const std::filesystem::path& path, std::span<const std::uint8_t> rgba, std::uint32_t width,
                       std::uint32_t height);

// The frame grid of a video background at num/den: the number of frames of
// `secs` (at least 1), and the frame shown at `secs` (at most count − 1).
std::uint32_t frame_count(double secs, std::uint32_t num, std::uint32_t den);
std::uint32_t frame_at(double secs, std::uint32_t num, std::uint32_t den, std::uint32_t count);

}  // namespace tavik::overlay_composite_render
