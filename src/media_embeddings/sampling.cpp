#include "media_embeddings/sampling.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include <tavik-mlt/timeline/timeline.hpp>

#include "media_embeddings/activity.hpp"
#include "mlt_engine/audio_analysis.hpp"
#include "mlt_engine/compiler/html_graphics.hpp"
#include "mlt_engine/source_spec.hpp"
#include "types/media.hpp"
#include "types/media_kind.hpp"
#include "utils/process.hpp"
#include "utils/uuid.hpp"

namespace tavik::media_embeddings::sampling {

namespace fs = std::filesystem;

namespace {
constexpr double kRate = 30.0;
constexpr std::size_t kMostFrames = 8;
constexpr std::uint32_t kSampleRate = 16000;

namespace aa = mlt_engine::audio_analysis;
}  // namespace

Sample::Sample(Sample&& other) noexcept
    : frames(std::move(other.frames)),
      frame_times(std::move(other.frame_times)),
      pcm(std::move(other.pcm)),
      image(other.image),
      folder_(std::exchange(other.folder_, {})) {}

Sample& Sample::operator=(Sample&& other) noexcept {
    if (this != &other) {
        remove();
        frames = std::move(other.frames);
        frame_times = std::move(other.frame_times);
        pcm = std::move(other.pcm);
        image = other.image;
        folder_ = std::exchange(other.folder_, {});
    }
    return *this;
}

Sample::~Sample() { remove(); }

void Sample::remove() {
    if (folder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    folder_.clear();
}

std::vector<double> frame_times(bool image, double start, double end) {
    if (image) return {0.0};
    const double n = std::ceil(end - start);
    const auto count = static_cast<std::size_t>(std::clamp(n, 0.0, static_cast<double>(kMostFrames)));
    std::vector<double> out;
    for (std::size_t i = 0; i < count; ++i) {
        const double offset = count >= 2 ? std::round(static_cast<double>(i) * (n - 1) / static_cast<double>(count - 1)) : 0;
        out.push_back(std::max(start, std::min(start + 0.5 + offset, end - 0.001)));
    }
    return out;
}

Expected<FrameSize> frame_size(std::uint32_t width, std::uint32_t height, double pixel_aspect_ratio,
                               double longest_side) {
    const double aspect = std::isfinite(pixel_aspect_ratio) && pixel_aspect_ratio > 0 ? pixel_aspect_ratio : 1.0;
    const double display = aspect * width;
    if (width == 0 || height == 0 || !std::isfinite(display) || !(display > 0)) {
        return invalid("Invalid display geometry");
    }
    const double scale = std::min(longest_side / std::max(display, static_cast<double>(height)), 1.0);
    const auto side = [](double v) { return static_cast<std::uint32_t>(std::max(1.0, std::round(v))); };
    return FrameSize{side(display * scale), side(height * scale)};
}

Expected<void> write_frame_png(const mlt::timeline::BgraFrame& frame, const fs::path& png) {
    // Rows without gaps, red and blue swapped: RGBA for the PNG.
    const std::size_t row = std::size_t{frame.width} * 4;
    const std::size_t stride = frame.stride != 0 ? frame.stride : row;
    const auto bytes = frame.bytes.bytes();
    if (stride < row || bytes.size() < stride * (frame.height - 1) + row) {
        return std::unexpected(EmbeddingError::decode("MLT returned an incomplete frame"));
    }
    std::vector<std::uint8_t> rgba;
    rgba.reserve(row * frame.height);
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        rgba.insert(rgba.end(), bytes.begin() + static_cast<std::ptrdiff_t>(y * stride),
                    bytes.begin() + static_cast<std::ptrdiff_t>(y * stride + row));
    }
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    auto written = mlt_engine::compiler::html_graphics::write_png(png, rgba, frame.width, frame.height);
    if (!written) return std::unexpected(EmbeddingError::image(written.error().to_string()));
    return {};
}

Expected<Sample> extract(const mlt::MltRuntime& runtime, const types::MediaItem& item, const fs::path& scratch,
                         double start, double end) {
    auto qos = utils::process::BackgroundQosGuard::enter();
    [[maybe_unused]] auto activity = activity::AnalysisActivity::hold();
    const fs::path folder = scratch / utils::Uuid::v4().to_string();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(EmbeddingError::io(ec));
    // From here on the sample owns the folder: any failure removes it.
    Sample sample(folder);
    sample.image = types::MediaKind::from_path(item.file_path) == types::MediaKindValue::Image;

    types::MediaItem copy = item;
    copy.media_info.fps = kRate;
    if (!sample.image) copy.media_info.duration = std::ceil(copy.media_info.duration * kRate) / kRate;
    auto spec = mlt_engine::build_source_timeline_spec_at_rate(copy, kRate);
    if (!spec) return invalid(spec.error().to_string());
    auto compiled = mlt::timeline::CompiledTimeline::compile(runtime, *spec);
    if (!compiled) return std::unexpected(EmbeddingError::decode(compiled.error().message()));

    if (item.media_info.width != 0) {
        if (spec->profile.width == 0 || spec->profile.height == 0) return invalid("Invalid display geometry");
        auto size = frame_size(spec->profile.width, spec->profile.height, item.media_info.pixel_aspect_ratio);
        if (!size) return std::unexpected(size.error());
        for (double time : frame_times(sample.image, start, end)) {
            auto index = compiled->frame_index_at_seconds(time);
            if (!index) return std::unexpected(EmbeddingError::decode(index.error().message()));
            auto frame = compiled->render_bgra_frame_at_size(*index, size->width, size->height);
            if (!frame) return std::unexpected(EmbeddingError::decode(frame.error().message()));
            const fs::path png = folder / (std::to_string(sample.frames.size()) + ".png");
            if (auto written = write_frame_png(*frame, png); !written) return std::unexpected(written.error());
            sample.frames.push_back(png);
            sample.frame_times.push_back(time);
        }
    }

    if (end > start && item.media_info.has_audio) {
        const fs::path pcm = folder / "audio.f32";
        const int fd = ::open(pcm.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return std::unexpected(EmbeddingError::io(std::error_code(errno, std::generic_category())));
        mlt::timeline::AudioRenderOptions options{start, end, kSampleRate, 1};
        // Through the analysis graph, not the picture graph above: that one
        // is sought to the window and a seek makes a file's sound come late.
        // The analysis reader reads it exactly, and going on from the window
        // before, indexing a file's windows in order decodes its sound once.
        auto rendered = aa::render_source_audio_chunks(runtime, item, options, [fd](mlt::timeline::AudioChunk chunk) -> std::expected<void, mlt::MltError> {
            static_assert(std::endian::native == std::endian::little, "samples are stored little-endian");
            const auto* bytes = reinterpret_cast<const char*>(chunk.samples.data());
            std::size_t left = chunk.samples.size() * sizeof(float);
            while (left > 0) {
                const ssize_t n = ::write(fd, bytes, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return mlt::invalid_timeline(std::error_code(errno, std::generic_category()).message());
                bytes += n;
                left -= static_cast<std::size_t>(n);
            }
            return {};
        });
        ::close(fd);
        if (!rendered) {
            if (const auto* source = rendered.error().source()) return invalid(source->to_string());
            return std::unexpected(EmbeddingError::decode(rendered.error().message()));
        }
        sample.pcm = pcm;
    }
    if (sample.frames.empty() && !sample.pcm) return invalid("Media has no indexable frames or audio");
    return sample;
}

}  // namespace tavik::media_embeddings::sampling
