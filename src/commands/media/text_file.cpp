#include "commands/media/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/text_file_resolve.hpp"
#include "persistence/active_root.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "sequence/sequence_edit.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "platform/app_handle.hpp"
#include "previz_scene/compat.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/project_watcher.hpp"
#include "state/undo_action.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/log.hpp"
#include "utils/log_span.hpp"
#include "utils/path_components.hpp"
#include "utils/read_file.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::media::text_file";

std::error_code last_os_error() { return {errno, std::system_category()}; }

TavikError io_failure(const std::error_code& error) { return TavikError::from_io(error); }

std::string shown(const fs::path& path) { return utils::lossy_utf8(path.native()); }

// The decoder's description of the first invalid sequence, or none.
std::optional<std::string> utf8_error(std::string_view bytes) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned b0 = at(i);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        const std::size_t width = in(b0, 0xC2, 0xDF) ? 2 : in(b0, 0xE0, 0xEF) ? 3 : in(b0, 0xF0, 0xF4) ? 4 : 0;
        std::size_t good = width == 0 ? 0 : 1;
        if (good == 1 && i + 1 < bytes.size()) {
            const unsigned b1 = at(i + 1);
            const bool second_ok = b0 == 0xE0   ? in(b1, 0xA0, 0xBF)
                                   : b0 == 0xED ? in(b1, 0x80, 0x9F)
                                   : b0 == 0xF0 ? in(b1, 0x90, 0xBF)
                                   : b0 == 0xF4 ? in(b1, 0x80, 0x8F)
                                                : in(b1, 0x80, 0xBF);
            if (second_ok) {
                good = 2;
                while (good < width && i + good < bytes.size() && in(at(i + good), 0x80, 0xBF)) ++good;
            }
        }
        // A byte that starts no sequence (width 0) is invalid, not skipped.
        if (width > 0 && good == width) {
            i += width;
            continue;
        }
        if (width > 0 && i + good == bytes.size()) {
            return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        }
        return "invalid utf-8 sequence of " + std::to_string(std::max<std::size_t>(good, 1)) +
               " bytes from index " + std::to_string(i);
    }
    return std::nullopt;
}

fs::path canonical_or_given(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

// The canonical form of a path that may not exist yet: its folder made
// canonical, joined with its name.
std::optional<fs::path> canonical_for_reach(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (!error) return canonical;
    if (!path.has_filename() || !path.has_parent_path()) return std::nullopt;
    fs::path folder = fs::canonical(path.parent_path(), error);
    if (error) return std::nullopt;
    return folder / path.filename();
}

bool lies_within(const fs::path& path, const fs::path& folder) {
    std::string rest;
    return utils::strip_path_prefix(path.native(), folder.native(), rest);
}

log::Span command_span(std::string name) {
    return log::Span(log::Level::info, std::string(kLogTarget), std::move(name), {});
}

}  // namespace

runtime::Task<Result<void>> assert_outside_workspace_tavik(state::app::AppState& state, fs::path path) {
    const std::optional<std::string> root = co_await project::media_actions::active_project_root(state);
    if (!root) co_return Result<void>{};
    const fs::path managed = canonical_or_given(fs::path(*root)) / ".tavik";
    if (lies_within(canonical_or_given(path), managed) || project::path_traverses_sidecar(path)) {
        co_return std::unexpected(TavikError::edit_rejected(
            "cannot read or write files inside the project's .tavik/ directory: " + shown(path)));
    }
    co_return Result<void>{};
}

runtime::Task<Result<fs::path>> confine_to_project(state::app::AppState& state, fs::path path) {
    std::optional<std::string> root;
    std::vector<std::string> media_files;
    {
        auto project = co_await state.project.project.read();
        root = project::media_actions::project_root_of(*project);
        media_files.reserve(project->media_items.size());
        for (const auto& item : project->media_items) media_files.push_back(item.file_path);
    }
    if (!root) {
        co_return std::unexpected(TavikError::edit_rejected(
            "no project is open; text files are reached only inside a project: " + shown(path)));
    }
    const std::optional<fs::path> canonical = canonical_for_reach(path);
    auto outside = [&] {
        return std::unexpected(TavikError::edit_rejected("text file is outside the open project: " + shown(path)));
    };
    if (!canonical) co_return outside();
    const fs::path folder = canonical_or_given(fs::path(*root));
    if (lies_within(*canonical, folder) && !lies_within(*canonical, folder / ".tavik")) co_return *canonical;
    // Only items named like the file are made canonical: a bin of thousands
    // must not cost thousands of path walks per read.
    const fs::path given_name = path.filename();
    const fs::path canonical_name = canonical->filename();
    for (const std::string& file : media_files) {
        const fs::path media_path(file);
        if (file.empty() || (media_path.filename() != given_name && media_path.filename() != canonical_name)) continue;
        if (const auto media = canonical_for_reach(media_path);
            media && utils::same_path_components(media->native(), canonical->native())) {
            co_return *canonical;
        }
    }
    co_return outside();
}

runtime::Task<Result<std::string>> read_text_file_inner(std::shared_ptr<state::app::AppState> state,
                                                        std::string path) {
    auto lifecycle = co_await state->project.lifecycle->lock();
    auto resolving = resolve_text_reference(*state, std::move(path));
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    if (auto supported = assert_supported_text_path(*resolved); !supported) {
        co_return std::unexpected(std::move(supported.error()));
    }
    auto tavik_check = assert_outside_workspace_tavik(*state, *resolved);
    auto outside_tavik = co_await std::move(tavik_check);
    if (!outside_tavik) co_return std::unexpected(std::move(outside_tavik.error()));
    auto confining = confine_to_project(*state, *resolved);
    auto confined = co_await std::move(confining);
    if (!confined) co_return std::unexpected(std::move(confined.error()));

    // Read what was checked: the canonical file, not a link that may have
    // been pointed elsewhere in between.
    struct stat info {};
    if (::stat(confined->c_str(), &info) != 0) co_return std::unexpected(io_failure(last_os_error()));
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > kInlineEditorLimit) {
        co_return std::unexpected(TavikError::edit_rejected("text file exceeds " + std::to_string(kInlineEditorLimit) +
                                                            " byte limit (" + std::to_string(size) + " bytes)"));
    }
    auto bytes = utils::read_file_bytes(*confined, kInlineEditorLimit);
    if (!bytes && bytes.error().kind() == utils::ReadFileError::Kind::TooLarge) {
        co_return std::unexpected(TavikError::edit_rejected("text file grew beyond the inline editor limit"));
    }
    if (!bytes) co_return std::unexpected(io_failure(bytes.error().code()));
    if (auto invalid = utf8_error(*bytes)) {
        co_return std::unexpected(TavikError::edit_rejected("file is not valid UTF-8: " + *invalid));
    }
    co_return std::move(*bytes);
}

runtime::Task<Result<std::int64_t>> write_text_file_checked_inner(std::shared_ptr<state::app::AppState> state,
                                                                  std::string path, std::string content,
                                                                  std::optional<std::string> expected_sha256) {
    auto lifecycle = co_await state->project.lifecycle->lock();
    auto resolving = resolve_text_reference(*state, std::move(path));
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    // A write never creates a file: the target must exist to be canonical.
    std::error_code error;
    const fs::path canonical = fs::canonical(*resolved, error);
    if (error) co_return std::unexpected(TavikError::from_io(error));
    if (auto supported = assert_supported_text_path(canonical); !supported) {
        co_return std::unexpected(std::move(supported.error()));
    }
    auto tavik_check = assert_outside_workspace_tavik(*state, canonical);
    auto outside_tavik = co_await std::move(tavik_check);
    if (!outside_tavik) co_return std::unexpected(std::move(outside_tavik.error()));
    auto confining = confine_to_project(*state, canonical);
    auto confined = co_await std::move(confining);
    if (!confined) co_return std::unexpected(std::move(confined.error()));

    struct stat info {};
    if (::stat(canonical.c_str(), &info) != 0) co_return std::unexpected(io_failure(last_os_error()));
    if (static_cast<std::uint64_t>(info.st_size) > kInlineEditorLimit) co_return std::unexpected(text_file_over_limit());
    auto previous = utils::read_file_bytes(canonical, kInlineEditorLimit);
    if (!previous && previous.error().kind() == utils::ReadFileError::Kind::TooLarge) {
        co_return std::unexpected(text_file_over_limit());
    }
    if (!previous) co_return std::unexpected(io_failure(previous.error().code()));
    if (auto invalid = utf8_error(*previous)) {
        co_return std::unexpected(TavikError::io("stream did not contain valid UTF-8: " + *invalid));
    }
    if (auto scene = previz_scene::compat::check_write(canonical, content); !scene) {
        co_return std::unexpected(std::move(scene.error()));
    }

    {
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::take(*state);
        const std::optional<std::string_view> expected =
            expected_sha256 ? std::optional<std::string_view>(*expected_sha256) : std::nullopt;
        if (auto replaced = replace_text_file(canonical, content, expected); !replaced) {
            co_return std::unexpected(std::move(replaced.error()));
        }
        const std::string previous_digest = utils::sha256_hex(*previous);
        const std::string new_digest = utils::sha256_hex(content);
        auto new_text = std::make_shared<const std::string>(std::move(content));
        auto old_text = std::make_shared<const std::string>(std::move(*previous));
        state::UndoActions redo{state::undo_action::ReplaceTextFile{new_text, canonical.string(), previous_digest}};
        state::UndoActions undo_side{state::undo_action::ReplaceTextFile{old_text, canonical.string(), new_digest}};
        locks.record_undo("Edit Text File", std::move(redo), std::move(undo_side));
    }

    auto stamp = mtime_ms(canonical);
    if (!stamp) co_return std::unexpected(std::move(stamp.error()));
    auto publishing = state->project.text_file_watcher.publish_write(canonical, *stamp);
    co_await std::move(publishing);
    co_return *stamp;
}

// ---- commands ----------------------------------------------------------------

namespace {

template <class T>
ipc::Answer answer_of(const Result<T>& result) {
    if (!result) return ipc::error_failure(result.error());
    return ipc::json_answer(nlohmann::json(*result));
}

runtime::Task<ipc::Answer> read_text_file_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto path = ipc::json_arg<std::string>(call, "path");
    if (!path) co_return ipc::message_failure(path.error().message);
    const auto span = command_span("read_text_file");
    auto reading = read_text_file_inner((*session)->shared_state(), std::move(*path));
    auto text = co_await std::move(reading);
    co_return answer_of(text);
}

runtime::Task<ipc::Answer> write_text_file_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto path = ipc::json_arg<std::string>(call, "path");
    if (!path) co_return ipc::message_failure(path.error().message);
    auto content = ipc::json_arg<std::string>(call, "content");
    if (!content) co_return ipc::message_failure(content.error().message);
    auto expected = ipc::optional_json_arg<std::string>(call, "expectedSha256");
    if (!expected) co_return ipc::message_failure(expected.error().message);
    const auto span = command_span("write_text_file");
    auto writing = write_text_file_checked_inner((*session)->shared_state(), std::move(*path), std::move(*content),
                                                 std::move(*expected));
    auto stamp = co_await std::move(writing);
    co_return answer_of(stamp);
}

runtime::Task<Result<std::string>> watch_text_file(std::shared_ptr<state::app::AppState> state,
                                                   platform::AppHandle* app, std::string path) {
    const fs::path given(path);
    if (auto supported = assert_supported_text_path(given); !supported) {
        co_return std::unexpected(std::move(supported.error()));
    }
    auto tavik_check = assert_outside_workspace_tavik(*state, given);
    auto outside_tavik = co_await std::move(tavik_check);
    if (!outside_tavik) co_return std::unexpected(std::move(outside_tavik.error()));
    auto confining = confine_to_project(*state, given);
    auto confined = co_await std::move(confining);
    if (!confined) co_return std::unexpected(std::move(confined.error()));
    auto watching = state->project.text_file_watcher.watch(app, given);
    auto watched = co_await std::move(watching);
    co_return watched;
}

runtime::Task<ipc::Answer> watch_text_file_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto app = ipc::app_arg(call, "appHandle");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto path = ipc::json_arg<std::string>(call, "path");
    if (!path) co_return ipc::message_failure(path.error().message);
    auto watching = watch_text_file((*session)->shared_state(), *app, std::move(*path));
    auto watched = co_await std::move(watching);
    co_return answer_of(watched);
}

runtime::Task<ipc::Answer> unwatch_text_file_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto unwatching = (*session)->shared_state()->project.text_file_watcher.unwatch();
    co_await std::move(unwatching);
    co_return ipc::null_answer();
}

}  // namespace

namespace text_file {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    constexpr std::pair<std::string_view, runtime::Task<ipc::Answer> (*)(const ipc::IpcCall&)> commands[] = {
        {"read_text_file", &read_text_file_call},
        {"write_text_file", &write_text_file_call},
        {"watch_text_file", &watch_text_file_call},
        {"unwatch_text_file", &unwatch_text_file_call},
    };
    for (const auto& [name, body] : commands) {
        if (auto done = ipc::register_async_handler(dispatcher, name, body); !done) return done;
    }
    return {};
}

}  // namespace text_file

}  // namespace tavik::commands::media
