#include "graphic_edit_transaction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "media/bin_state.hpp"
#include "sequence/journal_records.hpp"
#include "sequence/sequence_edit.hpp"
#include "graphics/graphic_document_elements.hpp"
#include "graphics/graphic_document_json.hpp"
#include "graphic_edit.hpp"
#include "graphics/graphic_edit_written_hook.hpp"
#include "html_composition/engine.hpp"
#include "overlay/overlay_graphic.hpp"
#include "commands/media/text_file.hpp"
#include "state/app/app_state.hpp"
#include "state/editor/dispatch.hpp"
#include "state/undo_action.hpp"
#include "utils/log.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"

namespace tavik::graphic_edit {

namespace {

namespace fs = std::filesystem;
namespace ua = state::undo_action;
using commands::edit::EditCommand;

constexpr std::string_view kLog = "tavik_app_lib::graphic_edit";
constexpr std::string_view kGraphicCodec = "html-composition";

using Clock = std::chrono::steady_clock;

std::string whole_ms(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::error_code last_os_error() { return {errno, std::system_category()}; }

// An unsigned 32-bit decimal: an optional "+", then digits (leading zeros
// allowed).
bool is_u32_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    std::uint64_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return false;
    }
    return true;
}

// Creates `to` (failing with EEXIST when anything is there) and fills it
// with the bytes of `from`, taking over its permission bits. A copy that
// failed half-way is removed.
std::expected<void, std::error_code> copy_exclusive(const fs::path& from, const fs::path& to) {
    utils::UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source) return std::unexpected(last_os_error());
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) return std::unexpected(last_os_error());
    utils::UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
    if (!target) return std::unexpected(last_os_error());
    const auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
        target = utils::UniqueFd();
        std::error_code ignored;
        fs::remove(to, ignored);
        return std::unexpected(error);
    };
    std::array<char, 64 * 1024> buffer{};
    while (true) {
        const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        if (n == 0) break;
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(n)) {
            const ssize_t w = ::write(target.get(), buffer.data() + done, static_cast<std::size_t>(n) - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(last_os_error());
            }
            done += static_cast<std::size_t>(w);
        }
    }
    if (::fsync(target.get()) != 0) return fail(last_os_error());
    return {};
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

state::UndoAction rewrite_action(const std::string& path, std::string text, std::string expected_revision) {
    return ua::ReplaceTextFile{std::make_shared<const std::string>(std::move(text)), path,
                               std::move(expected_revision)};
}

}  // namespace

Result<ipc::JsonText> GraphicEditResult::to_json() const {
    std::string out = "{\"media_id\":\"" + media_id.to_string() + "\",\"forked\":" + (forked ? "true" : "false");
    out += ",\"structure\":" + graphic_document::to_json(structure);
    out += ",\"sequence\":";
    if (sequence) {
        auto text = json::to_text(*sequence);
        if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
        out += *text;
    } else {
        out += "null";
    }
    out += ",\"media_items\":";
    if (media_items) {
        auto text = json::to_text(*media_items);
        if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
        out += *text;
    } else {
        out += "null";
    }
    out += '}';
    return ipc::JsonText{std::move(out)};
}

Result<GraphicTarget> target(const types::ProjectState& project, const utils::Uuid& media_id,
                             const std::optional<utils::Uuid>& clip_id) {
    const auto& items = project.media_items;
    std::size_t index = items.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].id == media_id && items[i].media_info.codec_video == kGraphicCodec) {
            index = i;
            break;
        }
    }
    if (index == items.size()) {
        return std::unexpected(TavikError::edit_rejected(media_id.to_string() + " is not a graphic in the media bin"));
    }
    if (!clip_id) return GraphicTarget{index, std::nullopt};

    std::vector<ClipRef> shown;
    for (std::size_t s = 0; s < project.sequences.size(); ++s) {
        for (const auto& track : project.sequences[s].tracks) {
            for (const auto& item : track.clips) {
                const auto* clip = item.get_if<types::clip::Clip>();
                if (clip != nullptr && clip->media_ref == media_id) shown.push_back({clip->id, clip->source_in, s});
            }
        }
    }
    for (const ClipRef& ref : shown) {
        if (ref.clip_id != *clip_id) continue;
        if (shown.size() == 1) return GraphicTarget{index, std::nullopt};
        return GraphicTarget{index, ref};
    }
    return std::unexpected(TavikError::edit_rejected(
        fmt::format("clip {} does not show graphic {}", clip_id->to_string(), media_id.to_string())));
}

std::string fork_base_name(const fs::path& file) {
    std::string stem = utils::lossy_utf8(file.stem().native());
    if (stem.empty()) return "Graphic";
    const std::size_t space = stem.rfind(' ');
    if (space != std::string::npos && is_u32_number(std::string_view(stem).substr(space + 1))) {
        stem.resize(space);
    }
    return stem;
}

Result<Fork> fork(const types::ProjectState& project, const types::MediaItem& item, const ClipRef& clip) {
    const fs::path file(item.file_path);
    const fs::path folder = file.parent_path();
    if (folder.empty()) return std::unexpected(TavikError::internal("a graphic has no folder"));
    const std::string base = fork_base_name(file);

    // Taken names are skipped; a name taken between the look and the
    // exclusive create moves on to the next number instead of overwriting.
    fs::path copy;
    for (std::uint64_t n = 2;; ++n) {
        const fs::path candidate = folder / fmt::format("{} {}.html", base, n);
        // An entry that cannot be looked at is tried anyway: the exclusive
        // create then reports why the folder cannot be written.
        std::error_code error;
        const fs::file_type type = fs::symlink_status(candidate, error).type();
        if (type != fs::file_type::not_found && type != fs::file_type::none) continue;
        auto copied = copy_exclusive(file, candidate);
        if (copied) {
            copy = candidate;
            break;
        }
        if (copied.error() == std::errc::file_exists) continue;
        return std::unexpected(TavikError::from_io(
            copied.error(), "failed to copy " + item.file_path + " to " + candidate.string() + ": " +
                                copied.error().message()));
    }

    types::MediaItem forked = item;
    forked.id = utils::Uuid::v4();
    forked.file_path = copy.string();
    forked.file_name = utils::lossy_utf8(copy.filename().native());
    forked.clip_name.reset();

    EditCommand command = commands::edit::ReplaceClipMedia{clip.clip_id, forked.id, clip.source_in};
    types::Sequence sequence = project.sequences[clip.sequence_index];
    auto inverse = state::editor::SequenceEditor::apply(sequence, command);
    if (!inverse) {
        remove_quietly(copy);
        return std::unexpected(std::move(inverse.error()));
    }
    return Fork{std::move(forked), std::move(command), std::move(sequence), std::move(*inverse), clip.sequence_index};
}

runtime::Task<Result<GraphicEditResult>> apply_text_edit(std::shared_ptr<state::app::AppState> app,
                                                         std::string label, utils::Uuid media_id,
                                                         std::optional<utils::Uuid> clip_id, bool agent,
                                                         TextEdit edit) {
    auto& domain = app->project;
    const Clock::time_point start = Clock::now();
    // Declared in the order of taking: leaving the scope on any path drops
    // the project first, then the history, then the lifecycle lock.
    state::LifecycleGuard lifecycle = co_await domain.lifecycle->lock();
    const Clock::time_point after_lifecycle = Clock::now();
    commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::take(*app);
    const Clock::time_point after_undo = Clock::now();
    co_await locks.write_project();
    const Clock::time_point after_project = Clock::now();
    commands::sequence::SequenceEdit transaction = commands::sequence::SequenceEdit::begin_project(std::move(locks));
    types::ProjectState* project = &transaction.project();
    log::info(kLog, "graphic edit locks acquired",
              {{"lifecycle_ms", whole_ms(after_lifecycle - start)},
               {"undo_ms", whole_ms(after_undo - after_lifecycle)},
               {"project_ms", whole_ms(after_project - after_undo)}});

    auto found = target(*project, media_id, clip_id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const types::MediaItem item = project->media_items[found->media_index];

    const auto stamp_before = html_composition::document_stamp(item.file_path);
    auto read = read_graphic_text(item.file_path);
    if (!read) co_return std::unexpected(std::move(read.error()));
    const std::string text = std::move(*read);
    const auto stamp_after = html_composition::document_stamp(item.file_path);
    const std::optional<html_composition::DocumentStamp> read_stamp =
        stamp_before && stamp_after && *stamp_before == *stamp_after ? stamp_before : std::nullopt;

    auto edited = edit(text);
    if (!edited) co_return std::unexpected(std::move(edited.error()));
    std::string new_text = std::move(*edited);
    if (!agent && new_text != text) new_text = graphic_document::elements::mark_user_edited(new_text);
    auto structure = graphic_document::structure(new_text);
    if (!structure) co_return std::unexpected(TavikError::edit_rejected(std::move(structure.error())));

    if (new_text == text) {
        co_return GraphicEditResult{item.id, false, std::move(*structure), std::nullopt, std::nullopt};
    }

    std::optional<Fork> forked;
    if (found->fork) {
        auto made = fork(*project, item, *found->fork);
        if (!made) co_return std::unexpected(std::move(made.error()));
        forked = std::move(*made);
    }
    const std::string path = forked ? forked->item.file_path : item.file_path;
    const std::string read_revision = overlay_graphic::revision(text);
    const std::string new_revision = overlay_graphic::revision(new_text);

    if (auto written = commands::media::replace_text_file(path, new_text, read_revision); !written) {
        if (forked) remove_quietly(path);
        co_return std::unexpected(std::move(written.error()));
    }

    state::UndoActions undo;
    state::UndoActions redo;
    undo.push_back(rewrite_action(path, text, new_revision));
    std::optional<utils::Uuid> forked_sequence;
    if (forked) {
        const std::size_t insert_at = found->media_index + 1;
        (void)transaction.apply_project([&](types::ProjectState& p) -> Result<void> {
            auto& items = p.media_items;
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(insert_at), forked->item);
            types::Sequence& sequence = p.sequences[forked->sequence_index];
            sequence = forked->sequence;
            ++sequence.version;
            forked_sequence = sequence.id;
            return {};
        });
        const utils::Uuid& sequence_id = *forked_sequence;
        redo.push_back(ua::InsertMediaItem{static_cast<std::uint64_t>(insert_at), forked->item});
        redo.push_back(state::sequence_command_action(sequence_id, forked->command));
        for (EditCommand& inverse : forked->inverse) {
            undo.push_back(state::sequence_command_action(sequence_id, std::move(inverse)));
        }
        undo.push_back(ua::RemoveMediaItem{forked->item.id});
    } else {
        // Only the document's file changes; the project counts as changed
        // all the same, as the history now holds its rewrite.
        project->is_dirty = true;
    }
    redo.push_back(rewrite_action(path, new_text, read_revision));
    transaction.record(
        [&](state::app::AppState& a, const types::ProjectState& p) {
            if (forked) commands::sequence::journal::push_edit(a, p, *forked_sequence, forked->command);
        },
        std::move(label), std::move(redo), std::move(undo));

    GraphicEditResult result{forked ? forked->item.id : item.id, forked.has_value(), std::move(*structure),
                             std::nullopt, std::nullopt};
    Result<void> persisted;
    if (forked) {
        result.sequence = project->sequences[forked->sequence_index];
        result.media_items = project->media_items;
        persisted = co_await commands::media::bin_state::persist(*app, *project, "graphic-fork");
    }
    // Even when the bin could not be persisted, the change is in the project:
    // the marks make the next save write it, and the pages must show it.
    if (forked_sequence) {
        transaction.mark_after(*forked_sequence);
        transaction.mark_after(commands::sequence::DirtyMark::media_index);
    }
    co_await std::move(transaction).commit_project(commands::sequence::Bump::while_held);

    co_await domain.text_file_watcher.notify_write(path);
    std::optional<LiveRewrite> live;
    if (read_stamp && !forked) live = live_rewrite(path, *read_stamp, text, new_text);
    after_graphic_rewrite(path, live);
    if (!persisted) co_return std::unexpected(std::move(persisted.error()));
    co_return result;
}

runtime::Task<Result<GraphicEditResult>> apply_edit(std::shared_ptr<state::app::AppState> app, std::string label,
                                                    GraphicEdit edit, bool agent) {
    TextEdit patch = [ops = std::move(edit.ops)](std::string_view text) -> Result<std::string> {
        auto applied = graphic_document::apply(text, ops);
        if (!applied) return std::unexpected(TavikError::edit_rejected(std::move(applied.error())));
        return std::move(*applied);
    };
    co_return co_await apply_text_edit(std::move(app), std::move(label), edit.media_id, edit.clip_id, agent,
                                       std::move(patch));
}

runtime::Task<Result<void>> replace_document(std::shared_ptr<state::app::AppState> app, std::string label,
                                             std::string path, std::string text) {
    auto& domain = app->project;
    state::LifecycleGuard lifecycle = co_await domain.lifecycle->lock();
    commands::sequence::HistoryLock history = co_await commands::sequence::HistoryLock::take(*app);

    auto read = read_graphic_text(path);
    if (!read) co_return std::unexpected(std::move(read.error()));
    const std::string current = std::move(*read);
    if (current == text) co_return Result<void>{};

    const std::string current_revision = overlay_graphic::revision(current);
    if (auto written = commands::media::replace_text_file(path, text, current_revision); !written) {
        co_return written;
    }
    state::UndoActions redo;
    state::UndoActions undo;
    redo.push_back(rewrite_action(path, text, current_revision));
    undo.push_back(rewrite_action(path, current, overlay_graphic::revision(text)));
    history.record_undo(std::move(label), std::move(redo), std::move(undo));
    history.release();

    app->bump_sequence_version();
    co_await domain.text_file_watcher.notify_write(path);
    after_graphic_rewrite(path);
    co_return Result<void>{};
}

}  // namespace tavik::graphic_edit
