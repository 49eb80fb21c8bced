#include "graphic_track.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "tracking/point_tracker.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::graphic_track {

namespace {

constexpr std::uint32_t last_index = std::numeric_limits<std::uint32_t>::max();

// The luma plane of frame `index` at width × height.
Result<point_tracker::LumaImage> read_frame(FrameSource& source, std::uint32_t index, std::uint32_t height) {
    auto frame = source.render_bgra_frame_at_size(index, static_cast<std::int32_t>(analysis_width),
                                                  static_cast<std::int32_t>(height));
    if (!frame) return std::unexpected(rejected("couldn't read the clip: " + frame.error()));
    if (frame->width != analysis_width || frame->height != height) {
        return std::unexpected(rejected("the clip was read at another size"));
    }
    return point_tracker::LumaImage{
        point_tracker::luma_of_bgra(frame->bytes, frame->width, frame->height, frame->stride), frame->width,
        frame->height};
}

}  // namespace

double FrameRate::value() const {
    return static_cast<double>(numerator) / static_cast<double>(std::max<std::uint32_t>(denominator, 1));
}

TavikError rejected(std::string text) { return TavikError::edit_rejected(std::move(text)); }

std::uint32_t analysis_height(const types::MediaInfo& info) {
    const double frame_aspect = static_cast<double>(std::max<std::uint32_t>(info.width, 1)) /
                                static_cast<double>(std::max<std::uint32_t>(info.height, 1));
    double aspect = info.pixel_aspect_ratio * frame_aspect;
    if (!std::isfinite(aspect) || aspect <= 0) aspect = frame_aspect;
    const double rows = std::round(static_cast<double>(analysis_width) / aspect);
    return static_cast<std::uint32_t>(std::clamp(rows, 2.0, static_cast<double>(max_analysis_height)));
}

std::uint32_t frame_index(double rate, double seconds) {
    const double index = std::round(rate * seconds);
    if (!(index > 0)) return 0;
    if (index >= static_cast<double>(last_index)) return last_index;
    return static_cast<std::uint32_t>(index);
}

Result<std::vector<graphic_anchor::Sample>> follow(const OpenFrameSource& open, const TrackingJob& job) {
    auto source = open(job.media, job.media.media_info.fps);
    if (!source) return std::unexpected(rejected(std::move(source.error())));
    if (!*source) return std::unexpected(TavikError::internal("point tracking opened no frame source"));
    const double rate = (*source)->frame_rate().value();
    // A source without a rate would time every sample at 0/0.
    if (!(rate > 0) || !std::isfinite(rate)) {
        return std::unexpected(rejected("couldn't read the clip: the source has no frame rate"));
    }
    const std::uint32_t height = analysis_height(job.media.media_info);

    const std::uint32_t first = frame_index(rate, job.start);
    const std::uint32_t end = frame_index(rate, job.end);
    const std::uint32_t limit = first > last_index - max_followed_frames ? last_index : first + max_followed_frames;
    const std::uint32_t last = std::min(end, limit);

    auto image = read_frame(**source, first, height);
    if (!image) return std::unexpected(std::move(image.error()));
    auto tracker = point_tracker::Tracker::start(*image, job.x * analysis_width, job.y * height);
    if (!tracker) return std::unexpected(rejected("that spot is too plain to follow; pick a detail with edges"));

    std::vector<graphic_anchor::Sample> samples;
    samples.push_back({first / rate, job.x, job.y});
    // 64 bits so that a run ending on the last 32-bit index still stops.
    for (std::uint64_t f = std::uint64_t{first} + 1; f <= last; ++f) {
        const auto index = static_cast<std::uint32_t>(f);
        image = read_frame(**source, index, height);
        if (!image) return std::unexpected(std::move(image.error()));
        const auto point = tracker->follow(*image);
        if (!point) break;
        samples.push_back({index / rate, point->x / analysis_width, point->y / height});
    }
    if (samples.size() < 2) {
        return std::unexpected(rejected("the point was lost right away; pick a detail that stays in view"));
    }
    return samples;
}

Result<PreparedJob> prepare_job(const types::ProjectState& project, const utils::Uuid& graphic_clip,
                                double at_secs, double x, double y) {
    const types::Sequence* sequence = nullptr;
    const types::clip::Clip* graphic = nullptr;
    for (const auto& candidate : project.sequences) {
        for (const auto& track : candidate.tracks) {
            for (const auto& item : track.clips) {
                const auto* clip = item.get_if<types::clip::Clip>();
                if (clip != nullptr && clip->id == graphic_clip) {
                    sequence = &candidate;
                    graphic = clip;
                    break;
                }
            }
            if (graphic != nullptr) break;
        }
        if (graphic != nullptr) break;
    }
    if (graphic == nullptr) return std::unexpected(rejected("the graphic clip is not on a timeline"));

    const types::clip::Clip* under = graphic_anchor::clip_under(*sequence, *graphic, at_secs);
    if (under == nullptr) return std::unexpected(rejected("no clip plays under the graphic at the playhead"));
    if (under->reverse) return std::unexpected(rejected("a reversed clip can't be tracked"));
    const auto media = std::find_if(project.media_items.begin(), project.media_items.end(),
                                    [&](const types::MediaItem& item) { return item.id == under->media_ref; });
    if (media == project.media_items.end()) return std::unexpected(rejected("the clip's media is not in the project"));
    const auto start = graphic_anchor::source_at(*under, at_secs);
    if (!start) return std::unexpected(rejected("the clip does not play at the playhead"));
    // The last moment both the clip under and the graphic still play.
    const double until = std::min(under->timeline_out.to_seconds(), graphic->timeline_out.to_seconds()) - 0.000001;
    const double end = graphic_anchor::source_at(*under, until).value_or(*start);
    return PreparedJob{TrackingJob{*media, *start, end, x, y}, under->id};
}

graphic_edit::GraphicEdit track_edit(const utils::Uuid& media_id, const utils::Uuid& graphic_clip,
                                     std::string track, const utils::Uuid& tracked_clip,
                                     const std::vector<graphic_anchor::Sample>& samples) {
    graphic_edit::GraphicEdit edit;
    edit.ops.push_back(graphic_document::patch::SetTrack{std::move(track), tracked_clip.to_string(),
                                                         graphic_anchor::format_samples(samples)});
    edit.media_id = media_id;
    edit.clip_id = graphic_clip;
    return edit;
}

runtime::Task<Result<TrackedPoint>> track_point(std::shared_ptr<state::app::AppState> app, OpenFrameSource open,
                                                std::string label, bool agent, utils::Uuid media_id,
                                                utils::Uuid graphic_clip, std::string track, double at_secs,
                                                double x, double y) {
    // Written so that NaN fails as well.
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) co_return std::unexpected(rejected("the point is outside the picture"));

    Result<PreparedJob> prepared = std::unexpected(TavikError::internal("point tracking prepared nothing"));
    {
        auto project = co_await app->project.project.read();
        prepared = prepare_job(*project, graphic_clip, at_secs, x, y);
    }
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));

    // A run may take many seconds: it holds no project lock, and an
    // exception in it ends the run, never the worker thread.
    auto work = [open = std::move(open), job = prepared->job]() -> Result<std::vector<graphic_anchor::Sample>> {
        try {
            return follow(open, job);
        } catch (const std::exception& error) {
            return std::unexpected(TavikError::internal(std::string("point tracking worker panicked: ") + error.what()));
        } catch (...) {
            return std::unexpected(TavikError::internal("point tracking worker panicked: unknown failure"));
        }
    };
    auto samples = co_await runtime::spawn_blocking(std::move(work));
    if (!samples) co_return std::unexpected(std::move(samples.error()));
    const double followed = samples->empty() ? 0.0 : samples->back()[0] - samples->front()[0];

    auto edit = track_edit(media_id, graphic_clip, std::move(track), prepared->tracked_clip, *samples);
    auto result = co_await graphic_edit::apply_edit(std::move(app), std::move(label), std::move(edit), agent);
    if (!result) co_return std::unexpected(std::move(result.error()));
    co_return TrackedPoint{std::move(*result), followed};
}

runtime::Task<Result<ipc::JsonText>> track_graphic_point(std::shared_ptr<state::ProjectSession> session,
                                                         OpenFrameSource open, utils::Uuid media_id,
                                                         utils::Uuid clip_id, std::string track, double at_secs,
                                                         double x, double y) {
    auto tracked = co_await track_point(session->shared_state(), std::move(open), "Track Point", false, media_id,
                                        clip_id, std::move(track), at_secs, x, y);
    if (!tracked) co_return std::unexpected(std::move(tracked.error()));
    co_return tracked->edit.to_json();
}

}  // namespace tavik::graphic_track
