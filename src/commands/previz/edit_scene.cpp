#include "commands/previz/edit_scene.hpp"

#include <optional>
#include <utility>

#include "commands/previz/project_scene.hpp"
#include "media/text_file_replace.hpp"
#include "previz_scene/document_keeping.hpp"
#include "previz_scene/scene_read.hpp"
#include "previz_scene/scene_write_hook.hpp"
#include "sequence/sequence_edit.hpp"
#include "state/app/app_state.hpp"
#include "state/text_file_watcher.hpp"
#include "state/undo_action.hpp"
#include "utils/hash.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::previz {

namespace fs = std::filesystem;

runtime::Task<Result<EditedScene>> edit_scene(std::shared_ptr<state::app::AppState> state, std::string scene_dir,
                                              previz_scene::SceneEdit edit, std::string label, bool join_open_group) {
    auto editing = edit_scene_with_seam(std::move(state), std::move(scene_dir), std::move(edit), std::move(label),
                                        join_open_group, {});
    co_return co_await std::move(editing);
}

runtime::Task<Result<EditedScene>> edit_scene_with_seam(std::shared_ptr<state::app::AppState> state,
                                                        std::string scene_dir, previz_scene::SceneEdit edit,
                                                        std::string label, bool join_open_group,
                                                        std::function<void()> between_read_and_write) {
    auto resolving = project_scene(*state, std::move(scene_dir));
    auto folder = co_await std::move(resolving);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    const fs::path file = fs::path(*folder) / "scene.json";

    {
        auto lifecycle = co_await state->project.lifecycle->lock();

        auto old_text = utils::read_text_file(file, previz_scene::kMaxSceneFileBytes);
        if (!old_text) co_return std::unexpected(old_text.error().to_tavik_error());
        auto parsed = previz_scene::parse_keeping(*old_text);
        if (!parsed) co_return std::unexpected(std::move(parsed.error()));
        auto edited = previz_scene::edit::apply(std::move(parsed->scene), edit);
        if (!edited) co_return std::unexpected(std::move(edited.error()));
        auto new_text = previz_scene::document_keeping(*edited, parsed->kept);
        if (!new_text) co_return std::unexpected(std::move(new_text.error()));
        // The file already says this: nothing to write, record or tell.
        if (*new_text == *old_text) co_return EditedScene{std::move(*folder), std::move(*edited)};

        if (between_read_and_write) between_read_and_write();
        {
            auto locks = co_await sequence::HistoryLock::take(*state);
            const std::string old_digest = utils::sha256_hex(*old_text);
            if (auto replaced = media::replace_text_file(file, *new_text, old_digest); !replaced) {
                co_return std::unexpected(std::move(replaced.error()));
            }
            const std::string new_digest = utils::sha256_hex(*new_text);
            auto redo_text = std::make_shared<const std::string>(std::move(*new_text));
            auto undo_text = std::make_shared<const std::string>(std::move(*old_text));
            state::UndoActions redo{state::undo_action::ReplaceTextFile{redo_text, file.string(), old_digest}};
            state::UndoActions undo{state::undo_action::ReplaceTextFile{undo_text, file.string(), new_digest}};
            if (join_open_group) {
                // Into the caller's open group, or a step of its own when
                // none is open.
                locks.record_undo(std::move(label), std::move(redo), std::move(undo));
            } else {
                locks.history().push(std::move(label), std::move(redo), std::move(undo));
            }
        }
        // A window whose text editor shows this file must not take the
        // write for somebody else's.
        if (auto stamp = media::mtime_ms(file)) {
            auto publishing = state->project.text_file_watcher.publish_write(file, *stamp);
            co_await std::move(publishing);
        }
    }

    auto read_back = previz_scene::read_scene(fs::path(*folder));
    if (!read_back) co_return std::unexpected(std::move(read_back.error()));
    previz_scene::after_scene_write(file.string());
    co_return EditedScene{std::move(*folder), std::move(*read_back)};
}

}  // namespace tavik::commands::previz
