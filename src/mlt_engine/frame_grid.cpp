#include "mlt_engine/frame_grid.hpp"

#include <cmath>
#include <limits>

#include "types/caption/document.hpp"
#include "types/caption/projection/projection.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "utils/frame_rate.hpp"
#include "types/export/settings.hpp"

namespace tavik::mlt_engine {

namespace {

__extension__ typedef unsigned __int128 u128;


bool valid_time(double t) { return std::isfinite(t) && !(t < 0); }

struct Rate {
    std::uint32_t num;
    std::uint32_t den;
};

Rate rate_of(const types::Sequence& sequence) {
    const auto r = utils::frame_rate::approximate_fps_to_rational(sequence.fps);
    return {r.numerator, r.denominator};
}

const types::caption::CaptionDocument* active_caption_document(const types::Sequence& sequence) {
    if (!sequence.active_caption_document_id) return nullptr;
    for (const auto& document : sequence.caption_documents) {
        if (document.id == *sequence.active_caption_document_id) return &document;
    }
    return nullptr;
}

// The count of frames, 0 allowed; errors other than "no frames".
std::expected<std::uint32_t, MltFrameLocationError> count_frames(const types::Sequence& sequence, Rate rate) {
    auto frames = sequence_duration_frames(sequence, rate.num, rate.den, true);
    if (!frames && frames.error().kind == MltFrameLocationError::Kind::NoFrames) return 0u;
    return frames;
}

ProgramLocation snap(double t, Rate rate, std::uint32_t frames) {
    const double raw = std::floor(t * rate.num / rate.den + 0.000001);
    std::uint32_t index = raw >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                          : raw <= 0         ? 0u
                                             : static_cast<std::uint32_t>(raw);
    if (index > frames - 1) index = frames - 1;
    return {index, static_cast<double>(rate.den) * index / rate.num};
}

}  // namespace

std::string MltFrameLocationError::to_string() const {
    switch (kind) {
        case Kind::InvalidTime: return "invalid MLT frame time " + types::export_::plain_number_text(time);
        case Kind::InvalidFrameRate: return "invalid MLT frame rate " + std::to_string(num) + "/" + std::to_string(den);
        case Kind::NoFrames: return "MLT sequence has no renderable frames";
        case Kind::TooManyFrames: return "MLT sequence duration exceeds the frame index range";
    }
    return {};
}

std::string MltPreviewDescriptorError::to_string() const {
    return std::visit([](const auto& e) { return e.to_string(); }, error);
}

std::expected<std::uint32_t, MltFrameLocationError> sequence_duration_frames(const types::Sequence& sequence,
                                                                             std::uint32_t rate_num,
                                                                             std::uint32_t rate_den,
                                                                             bool include_captions) {
    types::Time end = sequence.duration();
    if (include_captions) {
        if (const auto* document = active_caption_document(sequence)) {
            for (const auto& clip : types::caption::projection::project_document_cues(*document, document->id,
                                                                                       std::nullopt)) {
                if (clip.timeline_out.to_seconds() > end.to_seconds()) end = clip.timeline_out;
            }
        }
    }
    if (rate_num == 0 || rate_den == 0) {
        return std::unexpected(MltFrameLocationError{MltFrameLocationError::Kind::InvalidFrameRate, 0, rate_num, rate_den});
    }
    // A negative end has no frames.
    if (end.num <= 0) return std::unexpected(MltFrameLocationError{MltFrameLocationError::Kind::NoFrames});
    const u128 divisor = static_cast<u128>(rate_den) * end.den;
    const u128 frames = (static_cast<u128>(rate_num) * static_cast<u128>(end.num) + divisor / 2) / divisor;
    if (frames > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(MltFrameLocationError{MltFrameLocationError::Kind::TooManyFrames});
    }
    if (frames == 0) return std::unexpected(MltFrameLocationError{MltFrameLocationError::Kind::NoFrames});
    return static_cast<std::uint32_t>(frames);
}

std::expected<MltFrameGrid, MltFrameLocationError> MltFrameGrid::from_sequence(const types::Sequence& sequence) {
    const Rate rate = rate_of(sequence);
    auto frames = sequence_duration_frames(sequence, rate.num, rate.den, true);
    if (!frames) return std::unexpected(frames.error());
    return MltFrameGrid{rate.num, rate.den, *frames};
}

std::expected<std::optional<ProgramLocation>, MltFrameLocationError> locate_program_time(
    const types::Sequence& sequence, double t) {
    const Rate rate = rate_of(sequence);
    auto frames = count_frames(sequence, rate);
    if (!frames) return std::unexpected(frames.error());
    if (!valid_time(t)) return std::unexpected(MltFrameLocationError{MltFrameLocationError::Kind::InvalidTime, t});
    if (rate.num == 0 || rate.den == 0) {
        return std::unexpected(MltFrameLocationError{MltFrameLocationError::Kind::InvalidFrameRate, 0, rate.num, rate.den});
    }
    if (*frames == 0 || !(t < static_cast<double>(*frames) * rate.den / rate.num)) return std::nullopt;
    return snap(t, rate, *frames);
}

std::expected<MltProgramDescriptor, MltPreviewDescriptorError> build_mlt_program_descriptor(
    const types::Sequence& sequence, std::span<const types::MediaItem> media_items, std::uint64_t edit_version,
    bool effects, double t, const preview::descriptor::DescriptorBuilder& builder) {
    auto located = locate_program_time(sequence, t);
    if (!located) return std::unexpected(MltPreviewDescriptorError{located.error()});
    const std::span<const types::Sequence> only_this(&sequence, 1);
    const double seconds = *located ? (*located)->seconds : t;
    auto descriptor = builder(sequence, only_this, media_items, edit_version, 0, seconds, effects);
    if (!descriptor) return std::unexpected(MltPreviewDescriptorError{descriptor.error()});
    MltProgramDescriptor out{std::move(*descriptor), seconds, std::nullopt};
    if (*located) out.index = (*located)->index;
    return out;
}

}  // namespace tavik::mlt_engine
