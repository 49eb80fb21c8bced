// Before any header that opens tavik::commands::preview: the frame run
// header names tavik::preview as `preview::`.
#include "mlt_engine/frame/render.hpp"
//
#include "commands/preview/seek.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/cache/segment_status.hpp"
#include "preview/scrub/scrub_pixels.hpp"
#include "thumbnails/thumbnail_png.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::preview::seek {

runtime::Task<Result<std::vector<std::uint8_t>>> seek_frame(platform::AppHandle* app,
                                                            std::shared_ptr<state::ProjectSession>,
                                                            std::string sequence_id, double time_secs,
                                                            std::optional<bool> bypass_effects,
                                                            std::optional<double> scale) {
    const auto id = utils::Uuid::parse(sequence_id);
    if (!id) {
        co_return std::unexpected(
            TavikError::edit_rejected("invalid sequence_id: " + json::detail::uuid_parse_error(sequence_id)));
    }
    auto frame = co_await mlt_frame::render_mlt_frame(app, *id, time_secs, !bypass_effects.value_or(false));
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    co_await cache::status::emit_cache_status(app);

    // Checked only now: the frame was rendered and cached whatever the scale.
    const double wanted = scale.value_or(1.0);
    const mlt::timeline::BgraFrame& picture = **frame;
    auto size = scrub::preview_output_size(picture.width, picture.height, picture.sample_aspect, wanted);
    if (!size) {
        co_return std::unexpected(TavikError::edit_rejected(fmt::format(
            "invalid Program preview geometry or scale {}; expected Full, 1/2, 1/4, or 1/8", wanted)));
    }
    co_return thumbnail::encode_bgra_frame_to_png(picture, thumbnail::PngSize{size->width, size->height});
}

namespace {

runtime::Task<ipc::Answer> seek_frame_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto sequence_id = ipc::json_arg<std::string>(call, "sequenceId");
    if (!sequence_id) co_return ipc::message_failure(sequence_id.error().message);
    auto time_secs = ipc::json_arg<double>(call, "timeSecs");
    if (!time_secs) co_return ipc::message_failure(time_secs.error().message);
    auto bypass = ipc::optional_json_arg<bool>(call, "bypassEffects");
    if (!bypass) co_return ipc::message_failure(bypass.error().message);
    auto scale = ipc::optional_json_arg<double>(call, "scale");
    if (!scale) co_return ipc::message_failure(scale.error().message);
    auto png = co_await seek_frame(call.app, std::move(*session), std::move(*sequence_id), *time_secs, *bypass, *scale);
    if (!png) co_return ipc::error_failure(png.error());
    co_return ipc::json_answer(nlohmann::json(std::move(*png)));
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "seek_frame", &seek_frame_call);
}

}  // namespace tavik::commands::preview::seek
