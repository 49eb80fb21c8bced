// The page's commands over HTML overlay documents. Each reads its arguments
// in order (the first that cannot be read is the answer), runs its operation
// and answers its JSON, or the TavikError.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "graphics/graphic_document_patch.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/answer.hpp"
#include "overlay_composite.hpp"
#include "overlay_graphic.hpp"
#include "overlay_graphic_draft.hpp"
#include "overlay_graphic_patch.hpp"
#include "overlay_graphic_session.hpp"
#include "overlay_layer_json.hpp"

namespace tavik::overlay_graphic {

namespace {

using overlay_composite::OverlayCompositeRequest;
using overlay_composite::OverlayStill;

ipc::Answer document_answer(const Result<OverlayGraphicDocument>& document) {
    if (!document) return ipc::error_failure(document.error());
    auto text = to_json(*document);
    if (!text) return ipc::error_failure(text.error());
    return ipc::AnswerJson{std::move(text->text)};
}

// The patch operations: one JSON array, each read by the patch reader.
ipc::ArgResult<std::vector<graphic_document::GraphicPatchOp>> ops_arg(const ipc::IpcCall& call, std::string_view key) {
    auto value = ipc::json_arg<nlohmann::json>(call, key);
    if (!value) return std::unexpected(std::move(value.error()));
    auto ops = graphic_document::read_ops(*value);
    if (!ops) return std::unexpected(ipc::args_detail::invalid_args(call, key, ops.error()));
    return std::move(*ops);
}

#define TAVIK_READ(var, expr)                                              \
    auto var = (expr);                                                     \
    if (!var) co_return ipc::message_failure(var.error().message)

// The window's document at `path`, resolved inside its project off the
// runtime's threads.
runtime::Task<Result<std::filesystem::path>> resolved_document(std::shared_ptr<state::ProjectSession> session,
                                                               std::string path) {
    auto rooting = root(session);
    auto project = co_await std::move(rooting);
    if (!project) co_return std::unexpected(std::move(project.error()));
    auto resolving = [project = std::move(*project), path = std::move(path)] { return resolve(project, path); };
    auto blocking = runtime::spawn_blocking(std::move(resolving));
    Result<std::filesystem::path> document = co_await std::move(blocking);
    co_return document;
}

runtime::Task<ipc::Answer> get_call(const ipc::IpcCall& call) {
    TAVIK_READ(session, ipc::session_arg(call, "state"));
    TAVIK_READ(path, ipc::json_arg<std::string>(call, "path"));
    auto resolving = resolved_document(*session, std::move(*path));
    auto document = co_await std::move(resolving);
    if (!document) co_return ipc::error_failure(document.error());
    auto reading = state_for(*session, std::move(*document));
    auto state = co_await std::move(reading);
    co_return document_answer(state);
}

runtime::Task<ipc::Answer> prepare_call(const ipc::IpcCall& call) {
    TAVIK_READ(session, ipc::session_arg(call, "state"));
    TAVIK_READ(path, ipc::json_arg<std::string>(call, "path"));
    auto resolving = resolved_document(*session, std::move(*path));
    auto document = co_await std::move(resolving);
    if (!document) co_return ipc::error_failure(document.error());
    auto preparing = prepare_editable_file(*document);
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return ipc::error_failure(prepared.error());
    auto reading = state_for(*session, std::move(*document));
    auto state = co_await std::move(reading);
    co_return document_answer(state);
}

runtime::Task<ipc::Answer> create_call(const ipc::IpcCall& call) {
    TAVIK_READ(app, ipc::app_arg(call, "app"));
    TAVIK_READ(session, ipc::session_arg(call, "state"));
    TAVIK_READ(name, ipc::json_arg<std::string>(call, "name"));
    TAVIK_READ(html, ipc::json_arg<std::string>(call, "html"));
    auto creating = create_html_overlay_document(*app, *session, std::move(*name), std::move(*html));
    auto state = co_await std::move(creating);
    co_return document_answer(state);
}

runtime::Task<ipc::Answer> materialize_call(const ipc::IpcCall& call) {
    TAVIK_READ(session, ipc::session_arg(call, "state"));
    TAVIK_READ(spec, ipc::json_arg<overlay_layer::OverlayTextSpec>(call, "spec"));
    TAVIK_READ(width, ipc::json_arg<std::uint32_t>(call, "width"));
    TAVIK_READ(height, ipc::json_arg<std::uint32_t>(call, "height"));
    TAVIK_READ(duration, ipc::json_arg<double>(call, "durationSecs"));
    auto making = materialize_overlay_spec(*session, std::move(*spec), *width, *height, *duration);
    auto state = co_await std::move(making);
    co_return document_answer(state);
}

runtime::Task<ipc::Answer> discard_call(const ipc::IpcCall& call) {
    TAVIK_READ(session, ipc::session_arg(call, "state"));
    TAVIK_READ(path, ipc::json_arg<std::string>(call, "path"));
    TAVIK_READ(media_id, ipc::json_arg<std::string>(call, "mediaId"));
    TAVIK_READ(seen, ipc::json_arg<std::string>(call, "revision"));
    auto discarding = discard_materialized_overlay_spec(*session, std::move(*path), std::move(*media_id), std::move(*seen));
    auto discarded = co_await std::move(discarding);
    co_return ipc::to_answer(discarded);
}

runtime::Task<ipc::Answer> patch_call(const ipc::IpcCall& call) {
    TAVIK_READ(app, ipc::app_arg(call, "app"));
    TAVIK_READ(session, ipc::session_arg(call, "state"));
    TAVIK_READ(path, ipc::json_arg<std::string>(call, "path"));
    TAVIK_READ(ops, ops_arg(call, "ops"));
    auto patching = patch_document(*app, *session, std::move(*path), std::move(*ops));
    auto state = co_await std::move(patching);
    co_return document_answer(state);
}

runtime::Task<ipc::Answer> document_draft_call(const ipc::IpcCall& call) {
    TAVIK_READ(app, ipc::app_arg(call, "app"));
    TAVIK_READ(session, ipc::session_arg(call, "state"));
    TAVIK_READ(path, ipc::json_arg<std::string>(call, "path"));
    TAVIK_READ(html, ipc::json_arg<std::string>(call, "html"));
    TAVIK_READ(request, ipc::json_arg<OverlayCompositeRequest>(call, "request"));
    auto drafting = render_html_overlay_document_draft(*app, *session, std::move(*path), std::move(*html),
                                                       std::move(*request));
    auto result = co_await std::move(drafting);
    co_return ipc::to_answer(result);
}

runtime::Task<ipc::Answer> text_draft_call(const ipc::IpcCall& call) {
    TAVIK_READ(app, ipc::app_arg(call, "app"));
    TAVIK_READ(session, ipc::session_arg(call, "state"));
    TAVIK_READ(path, ipc::json_arg<std::string>(call, "path"));
    TAVIK_READ(element, ipc::json_arg<std::string>(call, "element"));
    TAVIK_READ(value, ipc::json_arg<std::string>(call, "value"));
    TAVIK_READ(request, ipc::json_arg<OverlayCompositeRequest>(call, "request"));
    auto drafting = render_html_overlay_text_draft(*app, *session, std::move(*path), std::move(*element),
                                                   std::move(*value), std::move(*request));
    auto result = co_await std::move(drafting);
    co_return ipc::to_answer(result);
}

runtime::Task<ipc::Answer> read_text_call(const ipc::IpcCall& call) {
    TAVIK_READ(session, ipc::session_arg(call, "state"));
    TAVIK_READ(path, ipc::json_arg<std::string>(call, "path"));
    TAVIK_READ(still, ipc::json_arg<OverlayStill>(call, "still"));
    auto reading = read_html_overlay_text(*session, std::move(*path), std::move(*still));
    auto audit = co_await std::move(reading);
    co_return ipc::to_answer(audit);
}

runtime::Task<ipc::Answer> inspect_call(const ipc::IpcCall& call) {
    TAVIK_READ(session, ipc::session_arg(call, "state"));
    TAVIK_READ(path, ipc::json_arg<std::string>(call, "path"));
    TAVIK_READ(still, ipc::json_arg<OverlayStill>(call, "still"));
    auto inspecting = inspect_html_overlay_document(*session, std::move(*path), std::move(*still));
    auto records = co_await std::move(inspecting);
    co_return ipc::to_answer(records);
}

#undef TAVIK_READ

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    const std::pair<std::string_view, ipc::AsyncHandler> handlers[] = {
        {"get_html_overlay_document", &get_call},
        {"prepare_html_overlay_document", &prepare_call},
        {"create_html_overlay_document", &create_call},
        {"materialize_overlay_spec", &materialize_call},
        {"discard_materialized_overlay_spec", &discard_call},
        {"patch_html_overlay_document", &patch_call},
        {"render_html_overlay_document_draft", &document_draft_call},
        {"render_html_overlay_text_draft", &text_draft_call},
        {"read_html_overlay_text", &read_text_call},
        {"inspect_html_overlay_document", &inspect_call},
    };
    for (const auto& [name, handler] : handlers) {
        if (auto registered = ipc::register_async_handler(dispatcher, name, handler); !registered) return registered;
    }
    return {};
}

}  // namespace tavik::overlay_graphic
