#include "overlay_layer_edit.hpp"

#include <cmath>
#include <utility>

#include "graphics/track/graphic_edit.hpp"
#include "html_composition/engine.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/bind.hpp"
#include "overlay_layer_edit_json.hpp"
#include "overlay_layer_spec.hpp"
#include "overlay_layer_style.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"
#include "types/timecode.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::overlay_layer_edit {

namespace {

namespace ol = overlay_layer;
namespace doc = overlay_layer_document;

// A bubble is at most this share of its box when the layout sets no width.
constexpr double kDefaultBubbleShare = 0.82;

std::optional<doc::OverlayCanvas> frame_of(std::string_view document_text) {
    const auto contract = html_composition::parse(document_text);
    if (!contract) return std::nullopt;
    return doc::OverlayCanvas{contract->duration_secs, contract->width, contract->height};
}

Result<std::optional<ipc::JsonText>> layer_state_json(const utils::Uuid& media_id, std::string_view text) {
    auto state = layer_state(media_id, text);
    if (!state) return std::unexpected(std::move(state.error()));
    if (!*state) return std::optional<ipc::JsonText>{};
    auto written = json::to_text(**state);
    if (!written) return std::unexpected(TavikError::serialization(written.error().to_string()));
    return std::optional<ipc::JsonText>{ipc::JsonText{std::move(*written)}};
}

}  // namespace

Result<OverlayResolved> resolve(const ol::OverlayTextSpec& spec, const doc::OverlayCanvas& frame) {
    auto timing = doc::beats(spec, frame.duration_secs);
    if (!timing) return std::unexpected(std::move(timing.error()));

    OverlayResolved out;
    const double fps = static_cast<double>(spec.fps);
    out.appear_tc.reserve(timing->size());
    for (const doc::Beat& beat : *timing) {
        const double seconds = spec.fps == 0 ? 0.0 : static_cast<double>(beat.appear_frame) / fps;
        out.appear_tc.push_back(types::timecode::format(seconds, fps));
    }
    out.anchor = spec.anchor ? *spec.anchor
                             : doc::default_box(spec.kind, static_cast<double>(frame.width) /
                                                               static_cast<double>(frame.height));
    out.style = overlay_layer_style::resolved_style(spec);

    const std::optional<ol::OverlayLayout>& given = spec.layout;
    out.layout.align = given && given->align ? *given->align : ol::OverlayAlign::Auto;
    out.layout.spacing = given && given->spacing ? *given->spacing : 1.0;
    if (given && given->max_width) {
        out.layout.max_width = *given->max_width;
    } else {
        // The same bubble width in pixels that the document draws.
        const double box = static_cast<double>(doc::pixels(out.anchor.w, frame.width));
        out.layout.max_width = std::round(box * kDefaultBubbleShare) / static_cast<double>(frame.width);
    }
    out.width = frame.width;
    out.height = frame.height;
    out.duration_secs = frame.duration_secs;
    return out;
}

Result<OverlayResolved> resolve_overlay_spec(ol::OverlayTextSpec spec, std::uint32_t width, std::uint32_t height,
                                             double duration_secs) {
    if (width == 0 || height == 0 || !std::isfinite(duration_secs) || !(duration_secs > 0)) {
        return std::unexpected(TavikError::edit_rejected("an overlay frame must have a size and a length, got " +
                                                         std::to_string(width) + "x" + std::to_string(height) +
                                                         " for " + json::display_float(duration_secs) + "s"));
    }
    return resolve(spec, doc::OverlayCanvas{duration_secs, width, height});
}

Result<std::optional<OverlayLayerState>> layer_state(const utils::Uuid& media_id, std::string_view document_text) {
    std::optional<ol::OverlayTextSpec> spec = overlay_layer_spec::read(document_text);
    if (!spec) return std::optional<OverlayLayerState>{};
    const std::optional<doc::OverlayCanvas> frame = frame_of(document_text);
    if (!frame) return std::unexpected(TavikError::edit_rejected("not a graphic document"));
    auto resolved = resolve(*spec, *frame);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    return std::optional<OverlayLayerState>{OverlayLayerState{media_id, std::move(*spec), std::move(*resolved)}};
}

Result<std::string> redraw(std::string_view document_text, const ol::OverlayTextSpec& spec) {
    if (!overlay_layer_spec::read(document_text)) {
        return std::unexpected(TavikError::edit_rejected("this graphic is not a text overlay"));
    }
    const std::optional<doc::OverlayCanvas> frame = frame_of(document_text);
    if (!frame) return std::unexpected(TavikError::edit_rejected("not a graphic document"));
    return doc::document(spec, *frame);
}

Result<ClipGraphic> clip_graphic(const types::ProjectState& project, const utils::Uuid& clip_id) {
    const types::clip::Clip* found = nullptr;
    for (const auto& sequence : project.sequences) {
        for (const auto& track : sequence.tracks) {
            for (const auto& item : track.clips) {
                const auto* clip = item.get_if<types::clip::Clip>();
                if (clip != nullptr && clip->id == clip_id) {
                    found = clip;
                    break;
                }
            }
            if (found != nullptr) break;
        }
        if (found != nullptr) break;
    }
    if (found == nullptr) {
        return std::unexpected(TavikError::edit_rejected("no clip " + clip_id.to_string() + " on a timeline"));
    }
    for (const auto& item : project.media_items) {
        if (item.id == found->media_ref && item.media_info.codec_video == "html-composition") {
            return ClipGraphic{item.id, item.file_path};
        }
    }
    return std::unexpected(TavikError::edit_rejected("clip " + clip_id.to_string() + " does not show a graphic"));
}

namespace {

runtime::Task<Result<ClipGraphic>> clip_graphic_now(const state::ProjectSession& session, utils::Uuid clip_id) {
    auto project = co_await session.state().project.project.read();
    co_return clip_graphic(*project, clip_id);
}

}  // namespace

runtime::Task<Result<ipc::JsonText>> update_overlay_layer(std::shared_ptr<state::ProjectSession> session,
                                                          utils::Uuid clip_id, graphic_edit::TextEdit redraw,
                                                          LayerState layer_state) {
    auto shown = co_await clip_graphic_now(*session, clip_id);
    if (!shown) co_return std::unexpected(std::move(shown.error()));

    // The transaction checks the graphic again under its own locks; a clip
    // changed in between gets its errors.
    auto edited = co_await graphic_edit::apply_text_edit(session->shared_state(), "Edit Text Overlay",
                                                         shown->media_id, clip_id, false, std::move(redraw));
    if (!edited) co_return std::unexpected(std::move(edited.error()));

    // From here on the edit is committed; a failure only spoils the answer.
    auto now = co_await clip_graphic_now(*session, clip_id);
    if (!now) co_return std::unexpected(std::move(now.error()));
    auto read = [path = now->path] { return graphic_edit::read_graphic_text(path); };
    auto text = co_await runtime::spawn_blocking(std::move(read));
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto layer = layer_state(edited->media_id, *text);
    if (!layer) co_return std::unexpected(std::move(layer.error()));
    if (!*layer) co_return std::unexpected(TavikError::internal("the redrawn overlay lost its spec"));

    auto edit = edited->to_json();
    if (!edit) co_return std::unexpected(std::move(edit.error()));
    co_return ipc::JsonText{"{\"edit\":" + edit->text + ",\"layer\":" + (*layer)->text + "}"};
}

runtime::Task<Result<std::optional<OverlayLayerState>>> get_overlay_layer(std::shared_ptr<state::ProjectSession> session,
                                                                          utils::Uuid clip_id) {
    auto shown = co_await clip_graphic_now(*session, clip_id);
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    auto read = [path = shown->path] { return graphic_edit::read_graphic_text(path); };
    auto text = co_await runtime::spawn_blocking(std::move(read));
    if (!text) co_return std::unexpected(std::move(text.error()));
    co_return layer_state(shown->media_id, *text);
}

namespace {

ipc::Answer arg_failure(const ipc::ArgFailure& failure) { return ipc::message_failure(failure.message); }

runtime::Task<ipc::Answer> get_overlay_layer_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return arg_failure(session.error());
    auto clip_id = ipc::json_arg<utils::Uuid>(call, "clipId");
    if (!clip_id) co_return arg_failure(clip_id.error());
    auto state = co_await get_overlay_layer(std::move(*session), *clip_id);
    if (!state) co_return ipc::error_failure(state.error());
    if (!*state) co_return ipc::null_answer();
    co_return ipc::record_answer(**state);
}

runtime::Task<ipc::Answer> update_overlay_layer_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return arg_failure(session.error());
    auto clip_id = ipc::json_arg<utils::Uuid>(call, "clipId");
    if (!clip_id) co_return arg_failure(clip_id.error());
    auto spec = ipc::json_arg<ol::OverlayTextSpec>(call, "spec");
    if (!spec) co_return arg_failure(spec.error());
    graphic_edit::TextEdit edit = [spec = std::move(*spec)](std::string_view text) { return redraw(text, spec); };
    LayerState state = &layer_state_json;
    auto updated = co_await update_overlay_layer(std::move(*session), *clip_id, std::move(edit), std::move(state));
    co_return ipc::to_answer(updated);
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    if (auto done = ipc::register_async_handler(dispatcher, "get_overlay_layer", &get_overlay_layer_call); !done) {
        return done;
    }
    if (auto done = ipc::register_async_handler(dispatcher, "update_overlay_layer", &update_overlay_layer_call); !done) {
        return done;
    }
    return ipc::bind_command(dispatcher, "resolve_overlay_spec", &resolve_overlay_spec,
                             arg::json<ol::OverlayTextSpec>("spec"), arg::json<std::uint32_t>("width"),
                             arg::json<std::uint32_t>("height"), arg::json<double>("durationSecs"));
}

}  // namespace tavik::overlay_layer_edit
