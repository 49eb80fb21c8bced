// The page's point tracking command. The frames come from the media rendered
// on its own, as the source monitor shows it, through a graph compiled on the
// tracking worker and dropped with it.

#include <memory>
#include <string>
#include <utility>

#include "graphic_track.hpp"
#include "ipc/bind.hpp"
#include "mlt_engine/source_spec.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::graphic_track {

namespace {

class MltFrameSource final : public FrameSource {
public:
    MltFrameSource(mlt::timeline::CompiledTimeline timeline, FrameRate rate)
        : timeline_(std::move(timeline)), rate_(rate) {}

    FrameRate frame_rate() const override { return rate_; }

    std::expected<BgraFrame, std::string> render_bgra_frame_at_size(std::uint32_t index, std::int32_t width,
                                                                    std::int32_t height) override {
        auto frame = timeline_.render_bgra_frame_at_size(index, width, height);
        if (!frame) return std::unexpected(frame.error().message());
        const auto bytes = frame->bytes.bytes();
        return BgraFrame{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), frame->width, frame->height,
                         frame->stride};
    }

private:
    mlt::timeline::CompiledTimeline timeline_;
    FrameRate rate_;
};

runtime::Task<Result<ipc::JsonText>> track_graphic_point_command(std::shared_ptr<state::ProjectSession> session,
                                                                 std::shared_ptr<mlt::MltRuntime> runtime,
                                                                 utils::Uuid media_id, utils::Uuid clip_id,
                                                                 std::string track, double at_secs, double x,
                                                                 double y) {
    co_return co_await track_graphic_point(std::move(session), mlt_frame_source(std::move(runtime)), media_id,
                                           clip_id, std::move(track), at_secs, x, y);
}

}  // namespace

OpenFrameSource mlt_frame_source(std::shared_ptr<const mlt::MltRuntime> runtime) {
    return [runtime = std::move(runtime)](const types::MediaItem& media,
                                          double fps) -> std::expected<std::unique_ptr<FrameSource>, std::string> {
        auto spec = mlt_engine::build_source_timeline_spec_at_rate(media, fps);
        if (!spec) return std::unexpected(spec.error().to_string());
        auto timeline = mlt::timeline::CompiledTimeline::compile(*runtime, *spec);
        if (!timeline) return std::unexpected(timeline.error().message());
        const FrameRate rate{spec->profile.frame_rate_num, spec->profile.frame_rate_den};
        return std::make_unique<MltFrameSource>(std::move(*timeline), rate);
    };
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    return ipc::bind_command(dispatcher, "track_graphic_point", &track_graphic_point_command, arg::session("state"),
                             arg::state<mlt::MltRuntime>("mltRuntime"), arg::json<utils::Uuid>("mediaId"),
                             arg::json<utils::Uuid>("clipId"), arg::json<std::string>("track"),
                             arg::json<double>("atSecs"), arg::json<double>("x"), arg::json<double>("y"));
}

}  // namespace tavik::graphic_track
