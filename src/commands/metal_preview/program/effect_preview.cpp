#include "commands/metal_preview/program/effect_preview.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "preview/monitors/program/png.hpp"
#include "mlt_engine/frame/render.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "platform/app_handle.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::metal_preview::program::effect_preview {

namespace {

TavikError playback(std::string text) { return TavikError(error_kind::PlaybackError{std::move(text)}); }

TavikError geometry_error(std::optional<double> requested) {
    return playback(fmt::format("invalid Effect Controls preview geometry or scale {}; expected Full, 1/2, 1/4, or 1/8",
                                requested.value_or(1.0)));
}

// Half away from zero, at least 1; the caller has checked the range.
std::uint32_t side(double value) { return static_cast<std::uint32_t>(std::max(1.0, std::round(value))); }

// "[137,80,78,…]": the page's byte-list form, written without a JSON tree
// (a still is hundreds of kilobytes).
std::string byte_array_text(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    text.reserve(bytes.size() * 4 + 2);
    text.push_back('[');
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) text.push_back(',');
        const auto end = fmt::format_to(digits, "{}", unsigned{bytes[i]});
        text.append(digits, end);
    }
    text.push_back(']');
    return text;
}

// `clipId` and `effectType`: both or neither; the text of an argument
// error otherwise.
std::expected<std::optional<EffectOnClip>, std::string> effect_preview_argument(const ipc::IpcCall& call) {
    auto clip = ipc::optional_json_arg<std::string>(call, "clipId");
    if (!clip) return std::unexpected(clip.error().message);
    auto kind = ipc::optional_json_arg<std::string>(call, "effectType");
    if (!kind) return std::unexpected(kind.error().message);
    if (!*clip && !*kind) return std::optional<EffectOnClip>{};
    if (!*clip || !*kind) return std::unexpected(std::string("clipId and effectType name the previewed effect together"));
    const auto clip_id = utils::Uuid::parse(**clip);
    if (!clip_id) return std::unexpected("invalid clipId: " + json::detail::uuid_parse_error(**clip));
    return std::optional(EffectOnClip{*clip_id, std::move(**kind)});
}

runtime::Task<ipc::Answer> render_effect_preview_frame_call(const ipc::IpcCall& call) {
    auto sequence_id = ipc::json_arg<std::string>(call, "sequenceId");
    if (!sequence_id) co_return ipc::message_failure(sequence_id.error().message);
    auto time_secs = ipc::json_arg<double>(call, "timeSecs");
    if (!time_secs) co_return ipc::message_failure(time_secs.error().message);
    auto scale = ipc::optional_json_arg<double>(call, "scale");
    if (!scale) co_return ipc::message_failure(scale.error().message);
    auto effect = effect_preview_argument(call);
    if (!effect) co_return ipc::message_failure(effect.error());
    auto rendering = render_effect_preview_frame(call.app, std::move(*sequence_id), *time_secs, *scale,
                                                 std::move(*effect));
    auto png = co_await std::move(rendering);
    if (!png) co_return ipc::error_failure(png.error());
    co_return ipc::AnswerJson{byte_array_text(*png)};
}

}  // namespace

std::optional<double> preview_scale(std::optional<double> requested) {
    constexpr std::array<double, 4> kScales{1.0, 0.5, 0.25, 0.125};
    const double wanted = requested.value_or(1.0);
    for (const double exact : kScales) {
        if (std::abs(wanted - exact) <= std::numeric_limits<double>::epsilon()) return exact;
    }
    return std::nullopt;
}

Result<PreviewSize> preview_size(std::uint32_t width, std::uint32_t height, double pixel_aspect,
                                 std::optional<double> scale) {
    const auto exact = preview_scale(scale);
    if (!exact || !std::isfinite(pixel_aspect) || pixel_aspect <= 0 || width == 0 || height == 0) {
        return std::unexpected(geometry_error(scale));
    }
    const double out_width = pixel_aspect * width * *exact;
    if (!(out_width <= 4294967295.0)) return std::unexpected(geometry_error(scale));
    // Rounding may still reach 2^32 from just below it.
    const double rounded = std::round(out_width);
    if (rounded > 4294967295.0) return std::unexpected(geometry_error(scale));
    return PreviewSize{side(out_width), side(*exact * height)};
}

namespace {

// The frame of the sequence's copy with the effect; its graph is held for
// the render and dropped after the last render of it.
runtime::Task<Result<mlt_frame::MltCachedFrame>> render_effect_preview_with_effect(platform::AppHandle* app,
                                                                                   utils::Uuid id, double time_secs,
                                                                                   EffectOnClip effect) {
    const utils::Uuid preview_id = effect_preview_sequence_id(id, effect);
    hold_effect_preview_graph(preview_id);
    std::function<Result<mlt_frame::MltFrameInput>(mlt_frame::MltFrameInput)> prepare =
        [effect](mlt_frame::MltFrameInput input) { return with_effect_on_clip(std::move(input), effect); };
    auto rendering = mlt_frame::render_mlt_frame_checked(app, id, time_secs, true, std::move(prepare));
    auto frame = co_await std::move(rendering);
    std::shared_ptr<mlt_engine::session::MltFrameSessionManager> frames =
        app ? app->managed().get<mlt_engine::session::MltFrameSessionManager>() : nullptr;
    auto release = [frames, preview_id]() { release_effect_preview_graph(frames.get(), preview_id); };
    auto releasing = runtime::spawn_blocking(std::move(release));
    co_await std::move(releasing);
    co_return frame;
}

}  // namespace

runtime::Task<Result<std::vector<std::uint8_t>>> render_effect_preview_frame(platform::AppHandle* app,
                                                                             std::string sequence_id,
                                                                             double time_secs,
                                                                             std::optional<double> scale,
                                                                             std::optional<EffectOnClip> effect) {
    const auto id = utils::Uuid::parse(sequence_id);
    if (!id) co_return std::unexpected(playback("invalid sequence_id: " + json::detail::uuid_parse_error(sequence_id)));
    auto rendering = effect ? render_effect_preview_with_effect(app, *id, time_secs, std::move(*effect))
                            : mlt_frame::render_mlt_frame(app, *id, time_secs, true);
    auto frame = co_await std::move(rendering);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    const mlt::timeline::BgraFrame& picture = **frame;
    auto size = preview_size(picture.width, picture.height, picture.sample_aspect, scale);
    if (!size) co_return std::unexpected(std::move(size.error()));
    const std::vector<std::uint8_t> packed = png::packed_bgra_rows(picture);
    co_return png::bgra_frame_to_png_bytes_at_size(packed.empty() ? picture.bytes.bytes() : std::span(packed),
                                                   picture.width, picture.height, size->width, size->height);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "render_effect_preview_frame", &render_effect_preview_frame_call);
}

}  // namespace tavik::commands::metal_preview::program::effect_preview
