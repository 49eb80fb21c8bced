#include "overlay_graphic_patch.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "graphics/track/graphic_edit_transaction.hpp"
#include "overlay_graphic_files.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::overlay_graphic {

namespace fs = std::filesystem;

namespace {

Result<utils::Uuid> graphic_id(const std::string& media_id) {
    auto id = utils::Uuid::parse(media_id);
    if (!id) return std::unexpected(TavikError::edit_rejected("invalid graphic media id"));
    return *id;
}

runtime::Task<Result<void>> edit(std::shared_ptr<state::ProjectSession> session, utils::Uuid media_id,
                                 std::vector<graphic_document::GraphicPatchOp> ops) {
    graphic_edit::GraphicEdit change{std::move(ops), media_id, std::nullopt};
    auto applying = graphic_edit::apply_edit(session->shared_state(), std::string(kPatchLabel), std::move(change), false);
    auto applied = co_await std::move(applying);
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    co_return Result<void>{};
}

runtime::Task<Result<OverlayGraphicDocument>> patch(platform::AppHandle* app,
                                                    std::shared_ptr<state::ProjectSession> session, std::string path,
                                                    std::vector<graphic_document::GraphicPatchOp> ops) {
    auto resolving = resolved(session, std::move(path));
    auto document = co_await std::move(resolving);
    if (!document) co_return std::unexpected(std::move(document.error()));
    auto reading = state_for(session, *document);
    auto current = co_await std::move(reading);
    if (!current) co_return std::unexpected(std::move(current.error()));

    // A file of the bin is edited in place even when it is named and marked
    // like a copy: promoting it would remove a file a media item shows.
    const auto copy_id = session_id(*document, current->html);
    if (!copy_id || *copy_id != current->media_id) {
        // A Media Bin graphic: one undoable edit in place.
        auto id = graphic_id(current->media_id);
        if (!id) co_return std::unexpected(std::move(id.error()));
        auto editing = edit(session, *id, std::move(ops));
        auto done = co_await std::move(editing);
        if (!done) co_return std::unexpected(std::move(done.error()));
        auto rereading = state_for(session, *document);
        co_return co_await std::move(rereading);
    }

    // An edit-session copy: refuse operations that cannot apply before anything is created.
    if (auto trial = graphic_document::apply(current->html, ops); !trial) {
        co_return std::unexpected(TavikError::edit_rejected(std::move(trial.error())));
    }
    std::string text = std::move(current->html);
    if (const std::size_t mark = text.find(kSessionMark); mark != std::string::npos) {
        text.erase(mark, kSessionMark.size());
    }
    auto creating = create_html_overlay_document(app, session, std::string(kPromotedName), std::move(text));
    auto created = co_await std::move(creating);
    if (!created) co_return std::unexpected(std::move(created.error()));
    auto resolving_new = resolved(session, created->path);
    auto graphic = co_await std::move(resolving_new);
    if (!graphic) co_return std::unexpected(std::move(graphic.error()));
    auto id = graphic_id(created->media_id);
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto editing = edit(session, *id, std::move(ops));
    auto done = co_await std::move(editing);
    if (!done) co_return std::unexpected(std::move(done.error()));
    auto removing = [copy = *document] { return files::remove_file(copy); };
    auto removed = co_await runtime::spawn_blocking(std::move(removing));
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    auto rereading = state_for(session, *graphic);
    co_return co_await std::move(rereading);
}

}  // namespace

runtime::Task<Result<OverlayGraphicDocument>> patch_document(platform::AppHandle* app,
                                                             std::shared_ptr<state::ProjectSession> session,
                                                             std::string path,
                                                             std::vector<graphic_document::GraphicPatchOp> ops) {
    const auto started = std::chrono::steady_clock::now();
    auto patching = patch(app, std::move(session), std::move(path), std::move(ops));
    auto outcome = co_await std::move(patching);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log::info(kTarget, "overlay patched",
              {{"ms", std::to_string(ms.count())}, {"ok", outcome ? "true" : "false"}});
    co_return outcome;
}

}  // namespace tavik::overlay_graphic
