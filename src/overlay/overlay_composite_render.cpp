#include "overlay_composite_render.hpp"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "media/probe.hpp"
#include "html_composition/probe.hpp"
#include "mlt_engine/export/output_lut.hpp"
#include "mlt_engine/export/plan.hpp"
#include "mlt_engine/source_spec.hpp"
#include "overlay_composite_plan.hpp"
#include "bridge/compiler_convert_source.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/frame_rate.hpp"
#include "utils/log.hpp"
#include "utils/png_write.hpp"
#include "utils/utf8.hpp"

namespace tavik::overlay_composite_render {

namespace fs = std::filesystem;
namespace tl = mlt::timeline;
namespace bg = overlay_background_cache;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::overlay_composite_render";
constexpr std::uint32_t kMaxU32 = 4294967295u;

TavikError rejected(std::string reason) { return TavikError::edit_rejected(std::move(reason)); }

TavikError unreadable_document() { return rejected("HTML layer document cannot be read"); }

// The composition a document declares; any failure is "cannot be read".
Result<html_composition::CompositionInfo> composition_of(const fs::path& document) {
    auto probed = html_composition::probe_for_import(document);
    if (!probed || !probed->has_value()) return std::unexpected(unreadable_document());
    return **probed;
}

struct SpecTiming {
    double settled = 0;  // (A + F) / F
    double fps = 0;      // F
};

Result<SpecTiming> spec_timing(const overlay_layer::OverlayTextSpec& spec) {
    auto beats = overlay_layer_document::beats(spec, 86400.0);
    if (!beats) return std::unexpected(std::move(beats.error()));
    const double appear = beats->empty() ? 0.0 : static_cast<double>(beats->back().appear_frame);
    const double fps = static_cast<double>(spec.fps);
    // A description whose fps is 0 does not get past `beats`; the guard keeps the
    // division finite all the same.
    const double divisor = std::max(fps, 1.0);
    return SpecTiming{(appear + fps) / divisor, fps};
}

// Milliseconds between laps of one render, for the log.
class Laps {
public:
    Laps() : start_(Clock::now()), last_(start_) {}
    void lap(std::string_view name) {
        const auto now = Clock::now();
        laps_.emplace_back(name, millis(now - last_));
        last_ = now;
    }
    void log(std::uint32_t width, std::uint32_t height) const {
        std::string text;
        for (const auto& [name, ms] : laps_) {
            if (!text.empty()) text += ',';
            text += fmt::format("{}={}", name, ms);
        }
        log::info(kLogTarget, "overlay still rendered",
                  {{"total_ms", std::to_string(millis(Clock::now() - start_))},
                   {"laps", text},
                   {"width", std::to_string(width)},
                   {"height", std::to_string(height)}});
    }

private:
    using Clock = std::chrono::steady_clock;
    static long long millis(Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }
    Clock::time_point start_;
    Clock::time_point last_;
    std::vector<std::pair<std::string_view, long long>> laps_;
};

// The time base of a media background: the rate of its own source contract.
struct TimeBase {
    std::uint32_t num = 0;
    std::uint32_t den = 0;
};

Result<tl::TimelineSpec> background_contract(const types::MediaItem& media) {
    auto contract = mlt_engine::build_source_timeline_spec_at_rate(media, media.media_info.fps);
    if (!contract) return std::unexpected(rejected("the background cannot be read: " + contract.error().to_string()));
    return std::move(*contract);
}

Result<tl::CompiledTimeline> background_graph(const mlt::MltRuntime& runtime, const tl::TimelineSpec& contract) {
    auto graph = tl::CompiledTimeline::compile_for_export(runtime, contract, std::nullopt);
    if (!graph) return std::unexpected(rejected("the background graph: " + graph.error().message()));
    return std::move(*graph);
}

Result<bg::SharedFrame> background_frame(tl::CompiledTimeline& graph, std::uint32_t frame) {
    auto rendered = graph.render_bgra_frame(frame);
    if (!rendered) return std::unexpected(rejected("the background frame: " + rendered.error().message()));
    return std::make_shared<const tl::BgraFrame>(std::move(*rendered));
}

// Where the overlay is drawn over a media background at `secs`: the frame
// and the drawing time, and the page length.
struct Placement {
    std::uint32_t frame = 0;
    double draw_secs = 0;
};

Placement place(const MediaBackground& background, const TimeBase& base, std::uint32_t count, double secs) {
    if (background.still_image) return Placement{0, secs};
    const std::uint32_t f = frame_at(secs, base.num, base.den, count);
    return Placement{f, static_cast<double>(base.den) * f / static_cast<double>(base.num)};
}

// The length of the page over a media background.
Result<double> media_page_secs(const MediaBackground& background, const Source& source, const TimeBase& base,
                               std::uint32_t count, double secs) {
    if (background.still_image) return source.page_secs(secs);
    return static_cast<double>(base.den) * count / static_cast<double>(base.num);
}

// A frame whose pixels do not cover its declared size would be read past its
// end.
Result<void> check_frame(const FrameView& frame) {
    const std::uint64_t row = std::uint64_t(frame.width) * 4;
    if (frame.width == 0 || frame.height == 0 || frame.stride < row ||
        frame.bytes.size() < frame.stride * (frame.height - 1) + row) {
        return std::unexpected(rejected(fmt::format("the background frame: {} bytes do not hold {}x{} pixels",
                                                    frame.bytes.size(), frame.width, frame.height)));
    }
    return {};
}

Result<void> write_still(const Raster& overlay, const FrameView& frame, const fs::path& output, Laps* laps) {
    const std::vector<std::uint8_t> rgba = over(overlay, frame);
    if (laps) laps->lap("over");
    return save_rgba(output, rgba, frame.width, frame.height);
}

std::uint32_t even_up(std::uint32_t value) {
    if (value % 2 == 0) return value;
    return value == kMaxU32 ? kMaxU32 : value + 1;
}

}  // namespace

// ---- pages and sources ------------------------------------------------------

Page::Page(Page&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::exchange(other.temporary_, false)) {}

Page& Page::operator=(Page&& other) noexcept {
    if (this != &other) {
        if (temporary_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
        path_ = std::move(other.path_);
        temporary_ = std::exchange(other.temporary_, false);
    }
    return *this;
}

Page::~Page() {
    if (temporary_) {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
}

Result<double> Source::settled_secs() const {
    if (const auto* document = std::get_if<fs::path>(&overlay)) {
        auto info = composition_of(*document);
        if (!info) return std::unexpected(std::move(info.error()));
        return std::max(info->duration_secs - 1.0 / info->fps, 0.0);
    }
    auto timing = spec_timing(std::get<overlay_layer::OverlayTextSpec>(overlay));
    if (!timing) return std::unexpected(std::move(timing.error()));
    return timing->settled;
}

Result<double> Source::page_secs(double secs) const {
    if (const auto* document = std::get_if<fs::path>(&overlay)) {
        auto info = composition_of(*document);
        if (!info) return std::unexpected(std::move(info.error()));
        return info->duration_secs;
    }
    auto timing = spec_timing(std::get<overlay_layer::OverlayTextSpec>(overlay));
    if (!timing) return std::unexpected(std::move(timing.error()));
    return 1.0 / std::max(timing->fps, 1.0) + std::max(timing->settled, secs);
}

Result<Page> Source::page(const fs::path& page_path, const overlay_layer_document::OverlayCanvas& frame) const {
    if (const auto* document = std::get_if<fs::path>(&overlay)) {
        auto info = composition_of(*document);
        if (!info) return std::unexpected(std::move(info.error()));
        return Page(*document, false);
    }
    auto html = overlay_layer_document::document(std::get<overlay_layer::OverlayTextSpec>(overlay), frame);
    if (!html) return std::unexpected(std::move(html.error()));
    // The page owns the file from here, so a failed write leaves nothing.
    Page page(page_path, true);
    const int fd = ::open(page_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        return std::unexpected(TavikError::from_io(std::error_code(error, std::generic_category()),
                                                   os_error_text(error)));
    }
    std::string_view rest = *html;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return std::unexpected(TavikError::from_io(std::error_code(error, std::generic_category()),
                                                       os_error_text(error)));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        return std::unexpected(TavikError::from_io(std::error_code(error, std::generic_category()),
                                                   os_error_text(error)));
    }
    return page;
}

// ---- pixels -----------------------------------------------------------------

FrameView view_of(const tl::BgraFrame& frame) {
    return FrameView{frame.bytes.bytes(), frame.stride, frame.width, frame.height};
}

std::vector<std::uint8_t> over(const Raster& overlay, const FrameView& frame) {
    const std::size_t row = std::size_t(frame.width) * 4;
    std::vector<std::uint8_t> out(row * frame.height, 0);
    for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    if (overlay.width != frame.width || overlay.height != frame.height) return out;
    const std::uint8_t* o = overlay.pixels.data();
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        const std::size_t o_start = std::size_t(y) * row;
        const std::uint64_t f_start = std::uint64_t(y) * frame.stride;
        if (o_start + row > overlay.pixels.size() || f_start + row > frame.bytes.size()) break;
        const std::uint8_t* op = o + o_start;
        const std::uint8_t* fp = frame.bytes.data() + f_start;
        std::uint8_t* dp = out.data() + o_start;
        for (std::uint32_t x = 0; x < frame.width; ++x, op += 4, fp += 4, dp += 4) {
            const unsigned keep = 255u - op[3];
            dp[0] = static_cast<std::uint8_t>(std::min(255u, op[2] + (fp[2] * keep + 127u) / 255u));
            dp[1] = static_cast<std::uint8_t>(std::min(255u, op[1] + (fp[1] * keep + 127u) / 255u));
            dp[2] = static_cast<std::uint8_t>(std::min(255u, op[0] + (fp[0] * keep + 127u) / 255u));
            dp[3] = 255;
        }
    }
    return out;
}

std::vector<std::uint8_t> straight_rgba(std::span<const std::uint8_t> premultiplied_bgra) {
    std::vector<std::uint8_t> out(premultiplied_bgra.size() / 4 * 4);
    const std::uint8_t* s = premultiplied_bgra.data();
    std::uint8_t* d = out.data();
    for (std::size_t i = 0; i < out.size(); i += 4, s += 4, d += 4) {
        const unsigned a = s[3];
        if (a == 0) {
            d[0] = d[1] = d[2] = d[3] = 0;
            continue;
        }
        const auto straight = [a](unsigned c) {
            return static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2u) / a));
        };
        d[0] = straight(s[2]);
        d[1] = straight(s[1]);
        d[2] = straight(s[0]);
        d[3] = static_cast<std::uint8_t>(a);
    }
    return out;
}

std::expected<void, std::string> write_png(const fs::path& path, std::span<const std::uint8_t> rgba,
                                           std::uint32_t width, std::uint32_t height) {
    // Composites are written while the user waits: speed over size, and one
    // fixed filter instead of a per-row search.
    auto written = utils::png::write_rgba_file(path, rgba, width, height, {1, PNG_FILTER_UP});
    if (!written) {
        const utils::png::PngError& error = written.error();
        return std::unexpected(error.os_error != 0 ? os_error_text(error.os_error) : error.message);
    }
    return {};
}

Result<void> save_rgba(const fs::path& path, std::span<const std::uint8_t> rgba, std::uint32_t width,
                       std::uint32_t height) {
    auto written = write_png(path, rgba, width, height);
    if (!written) return std::unexpected(rejected("the composite still could not be written: " + written.error()));
    return {};
}

Result<Raster> overlay_frame(const HtmlRenderer& renderer, const fs::path& page, std::uint32_t width,
                             std::uint32_t height, double secs) {
    auto raster = renderer(page, secs, width, height);
    if (!raster) return std::unexpected(rejected("the overlay could not be drawn: " + raster.error().message()));
    if (raster->width != width || raster->height != height) {
        return std::unexpected(rejected(fmt::format("the overlay drew {}x{}, not the frame's {}x{}", raster->width,
                                                    raster->height, width, height)));
    }
    if (raster->pixels.size() < std::size_t(width) * height * 4) {
        return std::unexpected(rejected(fmt::format("the overlay could not be drawn: {} bytes do not hold {}x{} pixels",
                                                    raster->pixels.size(), width, height)));
    }
    return std::move(*raster);
}

// ---- the frame grid ---------------------------------------------------------

std::uint32_t frame_count(double secs, std::uint32_t num, std::uint32_t den) {
    const double x = secs * num / den + 0.000001;
    if (x >= 4294967295.0) return kMaxU32;
    if (!(x > 0)) return 1;
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::floor(x)), 1);
}

std::uint32_t frame_at(double secs, std::uint32_t num, std::uint32_t den, std::uint32_t count) {
    const double y = secs * num / den + 0.000001;
    std::uint32_t f = 0;
    if (y >= 4294967295.0) {
        f = kMaxU32;
    } else if (y > 0) {
        f = static_cast<std::uint32_t>(std::floor(y));
    }
    return std::min(f, count == 0 ? 0 : count - 1);
}

// ---- renders ----------------------------------------------------------------

Result<Rendered> render_still(const HtmlRenderer& renderer, const CompositeBackground& background,
                              const Source& source, const fs::path& page_path, const fs::path& output, double secs) {
    Laps laps;
    if (const auto* blank = std::get_if<BlankBackground>(&background)) {
        const std::uint32_t w = blank->width, h = blank->height;
        auto length = source.page_secs(secs);
        if (!length) return std::unexpected(std::move(length.error()));
        auto page = source.page(page_path, {*length, w, h});
        if (!page) return std::unexpected(std::move(page.error()));
        laps.lap("page");
        auto raster = overlay_frame(renderer, page->path(), w, h, secs);
        if (!raster) return std::unexpected(std::move(raster.error()));
        laps.lap("engine");
        if (auto saved = save_rgba(output, straight_rgba(raster->pixels), w, h); !saved) {
            return std::unexpected(std::move(saved.error()));
        }
        laps.lap("png");
        laps.log(w, h);
        return Rendered{w, h, 0};
    }

    const auto& media = std::get<MediaBackground>(background);
    if (media.runtime == nullptr) return std::unexpected(rejected("the media runtime is unavailable"));
    auto contract = background_contract(media.media);
    if (!contract) return std::unexpected(std::move(contract.error()));
    const TimeBase base{contract->profile.frame_rate_num, contract->profile.frame_rate_den};
    const std::uint32_t count = frame_count(media.media.media_info.duration, base.num, base.den);
    const Placement at = place(media, base, count, secs);

    bg::SharedFrame frame;
    std::optional<bg::FrameKey> key;
    if (auto stamp = bg::FileStamp::of(media.media.file_path)) key = bg::FrameKey{std::move(*stamp), at.frame};
    if (key) {
        if (auto remembered = bg::BackgroundCache::instance().remembered(*key)) frame = std::move(*remembered);
    }
    if (!frame) {
        auto graph = background_graph(*media.runtime, *contract);
        if (!graph) return std::unexpected(std::move(graph.error()));
        auto rendered = background_frame(*graph, at.frame);
        if (!rendered) return std::unexpected(std::move(rendered.error()));
        frame = std::move(*rendered);
        if (key) bg::BackgroundCache::instance().remember(std::move(*key), frame);
    }
    const FrameView view = view_of(*frame);
    if (auto checked = check_frame(view); !checked) return std::unexpected(std::move(checked.error()));
    laps.lap("background");

    auto length = media_page_secs(media, source, base, count, secs);
    if (!length) return std::unexpected(std::move(length.error()));
    auto page = source.page(page_path, {*length, view.width, view.height});
    if (!page) return std::unexpected(std::move(page.error()));
    laps.lap("page");
    auto raster = overlay_frame(renderer, page->path(), view.width, view.height, at.draw_secs);
    if (!raster) return std::unexpected(std::move(raster.error()));
    laps.lap("engine");
    if (auto written = write_still(*raster, view, output, &laps); !written) {
        return std::unexpected(std::move(written.error()));
    }
    laps.lap("png");
    laps.log(view.width, view.height);
    return Rendered{view.width, view.height, 0};
}

Result<Rendered> render_stills_batch(const HtmlRenderer& renderer, const CompositeBackground& background,
                                     const Source& source, const std::vector<StillOutput>& stills,
                                     const fs::path& page_path) {
    double latest = 0;
    for (const StillOutput& still : stills) latest = std::max(latest, still.secs);

    if (const auto* blank = std::get_if<BlankBackground>(&background)) {
        const std::uint32_t w = blank->width, h = blank->height;
        auto length = source.page_secs(latest);
        if (!length) return std::unexpected(std::move(length.error()));
        auto page = source.page(page_path, {*length, w, h});
        if (!page) return std::unexpected(std::move(page.error()));
        for (const StillOutput& still : stills) {
            auto raster = overlay_frame(renderer, page->path(), w, h, still.secs);
            if (!raster) return std::unexpected(std::move(raster.error()));
            if (auto saved = save_rgba(still.output, straight_rgba(raster->pixels), w, h); !saved) {
                return std::unexpected(std::move(saved.error()));
            }
        }
        return Rendered{w, h, 0};
    }

    const auto& media = std::get<MediaBackground>(background);
    if (media.runtime == nullptr) return std::unexpected(rejected("the media runtime is unavailable"));
    auto contract = background_contract(media.media);
    if (!contract) return std::unexpected(std::move(contract.error()));
    auto graph = background_graph(*media.runtime, *contract);
    if (!graph) return std::unexpected(std::move(graph.error()));
    const std::uint32_t w = media.media.media_info.width, h = media.media.media_info.height;
    const TimeBase base{contract->profile.frame_rate_num, contract->profile.frame_rate_den};
    const std::uint32_t count = frame_count(media.media.media_info.duration, base.num, base.den);
    auto length = media_page_secs(media, source, base, count, latest);
    if (!length) return std::unexpected(std::move(length.error()));
    auto page = source.page(page_path, {*length, w, h});
    if (!page) return std::unexpected(std::move(page.error()));

    // Consecutive stills of one frame (every still of an image) share it.
    bg::SharedFrame frame;
    std::optional<std::uint32_t> frame_number;
    for (const StillOutput& still : stills) {
        const Placement at = place(media, base, count, still.secs);
        if (!frame || frame_number != at.frame) {
            auto rendered = background_frame(*graph, at.frame);
            if (!rendered) return std::unexpected(std::move(rendered.error()));
            frame = std::move(*rendered);
            frame_number = at.frame;
        }
        const FrameView view = view_of(*frame);
        if (auto checked = check_frame(view); !checked) return std::unexpected(std::move(checked.error()));
        if (view.width != w || view.height != h) {
            return std::unexpected(rejected(fmt::format("the background frame: MLT rendered {}x{}, not {}x{}",
                                                        view.width, view.height, w, h)));
        }
        auto raster = overlay_frame(renderer, page->path(), w, h, at.draw_secs);
        if (!raster) return std::unexpected(std::move(raster.error()));
        if (auto written = write_still(*raster, view, still.output, nullptr); !written) {
            return std::unexpected(std::move(written.error()));
        }
    }
    return Rendered{w, h, 0};
}

Result<Rendered> render_video(const mlt::MltRuntime& runtime, const types::MediaItem& background, bool still_image,
                              const Source& source, const fs::path& page_path, const fs::path& output) {
    double rate = 24.0;
    if (const auto* document = std::get_if<fs::path>(&source.overlay)) {
        if (auto info = html_composition::probe(*document)) rate = info->fps;
    }
    if (!still_image) rate = background.media_info.fps;
    const utils::frame_rate::Rational fraction = utils::frame_rate::approximate_fps_to_rational(rate);
    const std::uint32_t num = fraction.numerator, den = fraction.denominator;

    double secs = background.media_info.duration;
    if (still_image) {
        auto length = source.page_secs(0.0);
        if (!length) return std::unexpected(std::move(length.error()));
        secs = *length;
    }
    const std::uint32_t frames = frame_count(secs, num, den);
    const double exact = static_cast<double>(den) * frames / static_cast<double>(num);

    const std::uint32_t media_width = background.media_info.width, media_height = background.media_info.height;
    auto page = source.page(page_path, {exact, media_width, media_height});
    if (!page) return std::unexpected(std::move(page.error()));

    types::MediaItem copy = background;
    if (still_image) copy.media_info.duration = exact;
    const std::uint32_t width = even_up(media_width), height = even_up(media_height);
    auto snapshot = overlay_composite_plan::snapshot(copy, page->path(), frames, num, den, width, height);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));

    types::export_::ExportRequest request;
    types::export_::ExportSettings& settings = request.settings;
    settings.fps = static_cast<double>(num) / static_cast<double>(den);
    settings.width = width;
    settings.height = height;
    settings.video_codec = types::export_::VideoCodec::H264;
    settings.quality_mode = types::export_::QualityMode::Bitrate;
    const double kbps = std::round(std::max(double(width) * double(height) / 2073600.0 * 12000.0, 4000.0));
    settings.video_bitrate_kbps = kbps >= 4294967295.0 ? kMaxU32 : static_cast<std::uint32_t>(kbps);
    settings.crf = 18;
    settings.audio_codec = types::export_::AudioCodec::Aac;
    settings.audio_bitrate_kbps = 192;
    settings.preset = std::nullopt;
    settings.range = types::export_::range::FullSequence{};
    request.output_path = utils::lossy_utf8(output.native());

    auto plan = mlt_engine::export_::MltExportPlan::build(std::move(request), std::move(*snapshot));
    if (!plan) return std::unexpected(std::move(plan.error()));
    {
        auto graph = tl::CompiledTimeline::compile_for_export(runtime, plan->spec,
                                                              mlt_engine::export_::graph_lut(plan->output_lut));
        if (!graph) return std::unexpected(rejected("the composite graph: " + graph.error().message()));
        auto exported = graph->export_to(output, plan->options);
        if (!exported) return std::unexpected(rejected("the composite encode: " + exported.error().message()));
    }  // the graph closes before the plan's baked files are released
    plan->bake_leases.clear();
    return Rendered{width, height, exact};
}

Result<bg::ProbedBackground> probe(const mlt::MltRuntime& runtime, const fs::path& path) {
    std::optional<bg::FileStamp> stamp = bg::FileStamp::of(path);
    if (stamp) {
        if (auto remembered = bg::BackgroundCache::instance().remembered(*stamp)) return std::move(*remembered);
    }
    auto probed = commands::media::probe_media_with_metadata_at(runtime, fs::path(utils::lossy_utf8(path.native())));
    if (!probed) return std::unexpected(std::move(probed.error()));
    if (probed->media_info.width == 0 || probed->media_info.height == 0) {
        return std::unexpected(rejected(fmt::format("the background {} has no picture", utils::lossy_utf8(path.native()))));
    }
    bg::ProbedBackground result;
    result.media = overlay_composite_plan::media_item(path, probed->media_info);
    result.still_image = state::compiler_convert_source::is_still_image(result.media);
    if (stamp) bg::BackgroundCache::instance().remember(std::move(*stamp), result);
    return result;
}

}  // namespace tavik::overlay_composite_render
