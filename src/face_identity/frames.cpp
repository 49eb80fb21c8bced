#include "face_identity/frames.hpp"

#include <tavik-mlt/timeline/timeline.hpp>

#include "generation/v2v_mlt.hpp"
#include "media_embeddings/sampling.hpp"
#include "mlt_engine/source_spec.hpp"
#include "types/media.hpp"
#include "types/media_kind.hpp"
#include "utils/uuid.hpp"

namespace tavik::face_identity::frames {

namespace fs = std::filesystem;

TakeFrames::TakeFrames(TakeFrames&& other) noexcept
    : frames(std::move(other.frames)), times(std::move(other.times)), folder_(std::exchange(other.folder_, std::nullopt)) {}

TakeFrames& TakeFrames::operator=(TakeFrames&& other) noexcept {
    if (this != &other) {
        remove();
        frames = std::move(other.frames);
        times = std::move(other.times);
        folder_ = std::exchange(other.folder_, std::nullopt);
    }
    return *this;
}

void TakeFrames::remove() {
    if (!folder_) return;
    std::error_code ec;
    fs::remove_all(*folder_, ec);
    folder_.reset();
}

std::vector<double> picture_times(double duration) {
    std::vector<double> out;
    for (std::size_t i = 0; i < kPictures; ++i) out.push_back((static_cast<double>(i) + 0.5) * duration * 0.125);
    return out;
}

Expected<TakeFrames> render_frames(const mlt::MltRuntime& runtime, const types::MediaItem& item, const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(FaceIdentityError::io(ec));
    // From here on the result owns the folder: any failure removes it.
    TakeFrames taken(folder);
    auto spec = mlt_engine::build_source_timeline_spec_at_rate(item, item.media_info.fps);
    if (!spec) return std::unexpected(FaceIdentityError::take(spec.error().to_string()));
    auto compiled = mlt::timeline::CompiledTimeline::compile(runtime, *spec);
    if (!compiled) return std::unexpected(FaceIdentityError::take(compiled.error().message()));
    auto size = media_embeddings::sampling::frame_size(spec->profile.width, spec->profile.height,
                                                       item.media_info.pixel_aspect_ratio, kLongestSide);
    if (!size) return std::unexpected(FaceIdentityError::take(size.error().detail()));
    for (double time : picture_times(item.media_info.duration)) {
        auto index = compiled->frame_index_at_seconds(time);
        if (!index) return std::unexpected(FaceIdentityError::take(index.error().message()));
        auto frame = compiled->render_bgra_frame_at_size(*index, size->width, size->height);
        if (!frame) return std::unexpected(FaceIdentityError::take(frame.error().message()));
        const fs::path png = folder / (std::to_string(taken.frames.size()) + ".png");
        if (auto written = media_embeddings::sampling::write_frame_png(*frame, png); !written) {
            return std::unexpected(FaceIdentityError::take(written.error().detail()));
        }
        taken.frames.push_back(png);
        taken.times.push_back(time);
    }
    return taken;
}

tavik::runtime::Task<Expected<TakeFrames>> take_frames(std::shared_ptr<const mlt::MltRuntime> runtime,
                                                       fs::path cache_folder, std::string take) {
    if (types::MediaKind::from_path(take) == types::MediaKindValue::Image) {
        TakeFrames still;
        still.frames.push_back(take);
        co_return still;
    }
    auto item = co_await commands::v2v_mlt::load_v2v_source(runtime, take);
    if (!item) co_return std::unexpected(FaceIdentityError::take(item.error().to_string()));
    auto work = [runtime, item = std::move(*item), folder = cache_folder / utils::Uuid::v4().to_string()] {
        return render_frames(*runtime, item, folder);
    };
    try {
        auto rendered = co_await tavik::runtime::spawn_blocking(std::move(work));
        co_return rendered;
    } catch (const std::exception& failure) {
        co_return std::unexpected(FaceIdentityError::take(failure.what()));
    }
}

}  // namespace tavik::face_identity::frames
