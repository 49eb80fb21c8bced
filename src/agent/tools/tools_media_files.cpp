#include "agent/tools/tools_media_files.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/tools/executor_args.hpp"
#include "agent/tools/tool_result.hpp"
#include "commands/media/folders.hpp"
#include "commands/media/rename.hpp"
#include "commands/media/text_file.hpp"
#include "media/bin_state.hpp"
#include "media/document_text.hpp"
#include "persistence/folder_dirs.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/media_bin.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"
#include "utils/path_components.hpp"
#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_media_files::ListArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_media_files::ReadArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_media_files::WriteArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_media_files::RenameArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_media_files::MoveFoldersArgs);

namespace tavik::commands::agent_tools::tools_media_files {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotApproved = "Put this file operation in propose_changes for the user to accept";

TavikError files_rejected(std::string text) { return error_kind::AgentToolRejected{std::move(text)}; }

std::uint64_t files_add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Result<std::string> files_compact(const nlohmann::json& value) {
    auto text = json::to_canonical_json(value);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    return std::move(*text);
}

ToolOutcome files_outcome(Result<std::string> done) {
    if (!done) return ToolOutcome{tool_result::tool_error_json(done.error()), true};
    return ToolOutcome{std::move(*done), false};
}

// A bin's path as the model sees it: its directory below the project root,
// written with forward slashes.
Result<std::string> files_bin_path(const std::vector<types::MediaFolder>& folders,
                                   const std::optional<utils::Uuid>& id) {
    auto dir = commands::project::folder_relative_dir(folders, id);
    if (!dir) return std::unexpected(std::move(dir.error()));
    return utils::lossy_utf8(dir->generic_string());
}

std::string files_joined(const std::string& bin, const std::string& name) {
    return bin.empty() ? name : bin + "/" + name;
}

std::string files_display_name(const types::MediaItem& item) {
    return item.clip_name && !item.clip_name->empty() ? *item.clip_name : item.file_name;
}

Result<std::string> files_ok() { return files_compact(nlohmann::json{{"ok", true}}); }

runtime::Task<Result<std::string>> files_list(std::shared_ptr<state::app::AppState> state, ListArgs args) {
    auto project = co_await state->project.project.read();
    co_return list(*project, args.offset);
}

runtime::Task<Result<std::string>> files_read(std::shared_ptr<state::app::AppState> state, ReadArgs args) {
    auto resolving = commands::media::bin_state::resolve_bin_file(*state, args.path);
    Result<std::string> resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    const fs::path file(*resolved);
    if (commands::media::document_text::is_pdf(file)) {
        auto work = [file]() -> Result<std::string> {
            try {
                return commands::media::document_text::read_pdf_text(file);
            } catch (const std::exception& e) {
                return std::unexpected(files_rejected(std::string("PDF read stopped: ") + e.what()));
            } catch (...) {
                return std::unexpected(files_rejected("PDF read stopped: the extraction failed"));
            }
        };
        auto extracting = runtime::spawn_blocking(std::move(work));
        Result<std::string> text = co_await std::move(extracting);
        if (!text) co_return std::unexpected(std::move(text.error()));
        nlohmann::json page = text_page(*text, args.offset_chars);
        page["path"] = args.path;
        co_return files_compact(page);
    }
    auto reading = commands::media::read_text_file_inner(state, utils::lossy_utf8(file.native()));
    Result<std::string> text = co_await std::move(reading);
    if (!text) co_return std::unexpected(std::move(text.error()));
    nlohmann::json page = text_page(*text, args.offset_chars);
    page["path"] = args.path;
    page["sha256"] = utils::sha256_hex(*text);
    co_return files_compact(page);
}

runtime::Task<Result<std::string>> files_write(std::shared_ptr<state::app::AppState> state, WriteArgs args) {
    auto resolving = commands::media::bin_state::resolve_bin_file(*state, args.path);
    Result<std::string> resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    const std::size_t bytes = args.content.size();
    auto writing = commands::media::write_text_file_checked_inner(
        state, utils::lossy_utf8(*resolved), std::move(args.content), std::move(args.expected_sha256));
    Result<std::int64_t> mtime = co_await std::move(writing);
    if (!mtime) co_return std::unexpected(std::move(mtime.error()));
    co_return files_compact(nlohmann::json{{"bytes", bytes}, {"mtime_ms", *mtime}, {"ok", true}, {"path", args.path}});
}

runtime::Task<Result<std::string>> files_rename_item(std::shared_ptr<state::app::AppState> state, RenameArgs args) {
    auto resolving = commands::media::bin_state::resolve_bin_file(*state, args.path);
    Result<std::string> resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    auto session = std::make_shared<state::ProjectSession>(state);
    auto renaming = commands::media::rename::rename_media_item(std::move(session), utils::lossy_utf8(*resolved),
                                                                std::move(args.name));
    Result<void> done = co_await std::move(renaming);
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return files_ok();
}

runtime::Task<Result<std::string>> files_rename_folder(std::shared_ptr<state::app::AppState> state,
                                                       RenameArgs args) {
    std::string id;
    {
        auto project = co_await state->project.project.read();
        auto found = folder_id(*project, args.path);
        if (!found) co_return std::unexpected(std::move(found.error()));
        id = found->to_string();
    }
    auto session = std::make_shared<state::ProjectSession>(state);
    auto renaming = commands::media::folders::rename_media_folder(std::move(session), std::move(id),
                                                                   std::move(args.name));
    Result<void> done = co_await std::move(renaming);
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return files_ok();
}

runtime::Task<Result<std::string>> files_move_folders(std::shared_ptr<state::app::AppState> state,
                                                      MoveFoldersArgs args) {
    std::vector<std::string> ids;
    std::optional<std::string> target;
    {
        auto project = co_await state->project.project.read();
        for (const std::string& folder : args.folders) {
            auto found = folder_id(*project, folder);
            if (!found) co_return std::unexpected(std::move(found.error()));
            ids.push_back(found->to_string());
        }
        if (args.target_folder) {
            auto found = folder_id(*project, *args.target_folder);
            if (!found) co_return std::unexpected(std::move(found.error()));
            target = found->to_string();
        }
    }
    auto session = std::make_shared<state::ProjectSession>(state);
    auto moving = commands::media::folders::move_media_folders(std::move(session), std::move(ids), std::move(target));
    Result<void> done = co_await std::move(moving);
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return files_ok();
}

// Reads the record, refuses an unapproved change before anything else is
// looked at, then runs the tool's body.
template <class Args>
runtime::Task<ToolOutcome> files_call(std::string_view tool, const std::string& arguments,
                                      std::shared_ptr<state::app::AppState> state, bool changes, bool approved,
                                      runtime::Task<Result<std::string>> (*body)(std::shared_ptr<state::app::AppState>,
                                                                                 Args)) {
    auto read = executor::read_tool_args<Args>(tool, arguments);
    if (!read) co_return ToolOutcome{tool_result::error_json(read.error()), true};
    if (changes && !approved) co_return files_outcome(std::unexpected(files_rejected(std::string(kNotApproved))));
    if (!state) co_return files_outcome(std::unexpected(files_rejected("no project is open")));
    auto running = body(std::move(state), std::move(*read));
    Result<std::string> done = co_await std::move(running);
    co_return files_outcome(std::move(done));
}

}  // namespace

nlohmann::json text_page(std::string_view text, std::uint64_t offset_chars) {
    const std::size_t characters = utils::utf8_length(text);
    const std::size_t skip = offset_chars > characters ? characters : static_cast<std::size_t>(offset_chars);
    const std::size_t start = utils::utf8_offset(text, skip);
    const std::string_view rest = text.substr(start);
    const std::string_view page = rest.substr(0, utils::utf8_offset(rest, kTextPageCharacters));
    const std::uint64_t next = files_add_saturating(offset_chars, utils::utf8_length(page));
    nlohmann::json out = {{"characters", characters}, {"content", std::string(page)}};
    out["next_offset_chars"] = next < characters ? nlohmann::json(next) : nlohmann::json();
    return out;
}

Result<utils::Uuid> folder_id(const types::ProjectState& project, std::string_view path) {
    std::optional<utils::Uuid> match;
    std::size_t matches = 0;
    for (const types::MediaFolder& folder : project.media_folders) {
        bool hit = folder.id.to_string() == path;
        if (!hit) {
            auto bin = files_bin_path(project.media_folders, folder.id);
            hit = bin && utils::compare_path_components(*bin, path) == 0;
        }
        if (hit) {
            ++matches;
            match = folder.id;
        }
    }
    if (matches != 1) return std::unexpected(files_rejected("Folder path is missing or ambiguous: " + std::string(path)));
    return *match;
}

Result<std::string> list(const types::ProjectState& project, std::uint64_t offset) {
    // The whole list is built before paging, so that a broken bin tree fails
    // every page alike rather than only the pages that reach it.
    std::vector<nlohmann::json> entries;
    for (const types::MediaFolder& folder : project.media_folders) {
        auto bin = files_bin_path(project.media_folders, folder.id);
        if (!bin) return std::unexpected(std::move(bin.error()));
        entries.push_back({{"bin_path", std::move(*bin)}, {"id", folder.id.to_string()}, {"kind", "folder"}});
    }
    for (const types::MediaItem& item : project.media_items) {
        if (!types::media::is_media_bin_item(item)) continue;
        auto bin = files_bin_path(project.media_folders, item.folder_id);
        if (!bin) return std::unexpected(std::move(bin.error()));
        entries.push_back({{"bin_path", files_joined(*bin, files_display_name(item))},
                           {"file_name", item.file_name},
                           {"id", item.id.to_string()},
                           {"kind", "file"},
                           {"offline", item.is_offline}});
    }
    const std::uint64_t total = entries.size();
    nlohmann::json page = nlohmann::json::array();
    std::size_t bytes = 0;
    std::uint64_t at = offset;
    for (; at < total && page.size() < kListPageEntries; ++at) {
        auto text = files_compact(entries[static_cast<std::size_t>(at)]);
        if (!text) return std::unexpected(std::move(text.error()));
        if (text->size() > kListPageBytes) {
            return std::unexpected(files_rejected("Media Bin entry exceeds the listing size limit"));
        }
        if (bytes + text->size() > kListPageBytes) break;
        bytes += text->size();
        page.push_back(std::move(entries[static_cast<std::size_t>(at)]));
    }
    const std::uint64_t next = files_add_saturating(offset, page.size());
    nlohmann::json out = {{"entries", std::move(page)}, {"total", total}};
    out["next_offset"] = next < total ? nlohmann::json(next) : nlohmann::json();
    return files_compact(out);
}

runtime::Task<ToolOutcome> execute(std::string name, std::string arguments,
                                   std::shared_ptr<state::app::AppState> state, bool approved) {
    if (name == "list_media_bin") {
        auto t = files_call<ListArgs>(name, arguments, std::move(state), false, approved, &files_list);
        ToolOutcome outcome = co_await std::move(t);
        co_return outcome;
    }
    if (name == "read_media_file") {
        auto t = files_call<ReadArgs>(name, arguments, std::move(state), false, approved, &files_read);
        ToolOutcome outcome = co_await std::move(t);
        co_return outcome;
    }
    if (name == "write_media_file") {
        auto t = files_call<WriteArgs>(name, arguments, std::move(state), true, approved, &files_write);
        ToolOutcome outcome = co_await std::move(t);
        co_return outcome;
    }
    if (name == "rename_media_item") {
        auto t = files_call<RenameArgs>(name, arguments, std::move(state), true, approved, &files_rename_item);
        ToolOutcome outcome = co_await std::move(t);
        co_return outcome;
    }
    if (name == "rename_media_folder") {
        auto t = files_call<RenameArgs>(name, arguments, std::move(state), true, approved, &files_rename_folder);
        ToolOutcome outcome = co_await std::move(t);
        co_return outcome;
    }
    if (name == "move_media_folders") {
        auto t = files_call<MoveFoldersArgs>(name, arguments, std::move(state), true, approved, &files_move_folders);
        ToolOutcome outcome = co_await std::move(t);
        co_return outcome;
    }
    co_return ToolOutcome{tool_result::error_json("unknown Media Bin operation"), true};
}

runtime::Task<ToolOutcome> run(ToolCall call) {
    auto running = execute(std::move(call.name), std::move(call.args), std::move(call.state), call.staged_apply);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

}  // namespace tavik::commands::agent_tools::tools_media_files
