#include "agent/tools/executor_media_bin.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "agent/tools/levels.hpp"
#include "agent/tools/tools_media.hpp"
#include "agent/tools/web_video.hpp"
#include "agent/tools/tool_result.hpp"
#include "commands/media/folders.hpp"
#include "media/import/notify.hpp"
#include "media/import_inner.hpp"
#include "media/probe_bounded.hpp"
#include "media/tracked_folder_scan.hpp"
#include "media_embeddings/search.hpp"
#include "persistence/active_root.hpp"
#include "sequence/history_actions.hpp"
#include "sequence/sequence_edit.hpp"
#include "state/app/app_state.hpp"
#include "state/lifecycle_hold.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/media_kind.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::executor_media {

namespace {

constexpr std::string_view kWebVideosFolder = "Web videos";
// The files of a listed folder named to the model; file_count tells the rest.
constexpr std::size_t kListedFolderFiles = 50;
// How long the media probe may take to tell whether a file outside the
// project is media at all.
constexpr auto kBinProbeBound = std::chrono::seconds(15);

std::string bin_compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TavikError bin_refusal(std::string message) { return TavikError(error_kind::AgentToolRejected{std::move(message)}); }

// Whether `file` lies inside `root` (both resolved), the root itself excluded.
bool bin_path_within(const std::filesystem::path& file, const std::filesystem::path& root) {
    auto at = file.begin();
    for (auto part = root.begin(); part != root.end(); ++part, ++at) {
        if (part->empty()) continue;  // the empty name after a trailing separator
        if (at == file.end() || *at != *part) return false;
    }
    return at != file.end();
}

bool bin_hidden_component(const std::filesystem::path& file) {
    for (const auto& part : file.relative_path()) {
        if (part.native().starts_with('.')) return true;
    }
    return false;
}

// The file to import for a path the agent named, or why it cannot be. The
// path is judged by where it really leads (links followed): inside the
// project anything the bin takes; outside it, the user's own media only,
// that is no hidden file or folder, and only what the media probe reads as
// video, audio or a still picture, so that an agent steered by text it read
// cannot pull keys, settings or documents into the project.
runtime::Task<std::expected<std::string, std::string>> bin_importable(
    platform::AppHandle& app, std::string path, std::optional<std::filesystem::path> project_root) {
    const std::filesystem::path file(path);
    if (!file.is_absolute()) co_return std::unexpected("path must be absolute: " + path);
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(file, ec);
    if (ec == std::errc::no_such_file_or_directory) co_return std::unexpected("not a file: " + path);
    if (ec) co_return std::unexpected(fmt::format("cannot read {}: {}", path, ec.message()));
    if (!std::filesystem::is_regular_file(resolved, ec)) co_return std::unexpected("not a file: " + path);
    errno = 0;
    std::ifstream readable(resolved, std::ios::binary);
    if (!readable) {
        co_return std::unexpected(
            fmt::format("cannot read {}: {}", path, errno != 0 ? std::strerror(errno) : "unreadable"));
    }
    readable.close();
    if (project_root && bin_path_within(resolved, *project_root)) co_return path;
    if (bin_hidden_component(resolved)) co_return std::unexpected("hidden file or folder outside the project: " + path);
    const std::string not_media = "outside the project only video, audio and image files are imported: " + path;
    switch (types::MediaKind::from_path(resolved.native())) {
        case types::MediaKind::Text:
        case types::MediaKind::Document:
        case types::MediaKind::NonMedia:
            co_return std::unexpected(not_media);
        default:
            break;
    }
    const std::shared_ptr<mlt::MltRuntime> engine = app.managed().get<mlt::MltRuntime>();
    if (!engine) co_return std::unexpected(fmt::format("cannot check {}: the media engine is not available", path));
    auto probing = commands::media::probe_media_silent_bounded(*engine, kBinProbeBound, resolved);
    Result<commands::media::ProbedMedia> probed = co_await std::move(probing);
    if (!probed) co_return std::unexpected(not_media);
    const types::MediaInfo& info = probed->media_info;
    const bool picture = info.width != 0 && info.height != 0;
    if (!picture && !info.has_audio) co_return std::unexpected(not_media);
    // The file judged, not the link that led to it, is what enters the bin.
    co_return utils::lossy_utf8(resolved.native());
}

// The top-level bin the agent named: the first whose name equals the
// trimmed name in any ASCII letter case. Nested bins are never reused.
std::optional<types::MediaFolder> bin_folder_lookup(const types::ProjectState& project, const std::string& name) {
    const std::string wanted = utils::ascii_lower(name);
    for (const auto& folder : project.media_folders) {
        if (!folder.parent_id && utils::ascii_lower(folder.name) == wanted) return folder;
    }
    return std::nullopt;
}

// The open project is still the one the call started in.
runtime::Task<Result<void>> bin_same_project(state::app::AppState& state, const std::optional<std::string>& root) {
    if (!root) co_return Result<void>{};
    const std::optional<std::string> open = co_await commands::project::media_actions::active_project_root(state);
    if (!open) co_return std::unexpected(TavikError::edit_rejected("no project is open"));
    std::error_code ec;
    const std::filesystem::path open_canonical = std::filesystem::weakly_canonical(*open, ec);
    if (ec) co_return std::unexpected(TavikError::from_io(ec, ec.message()));
    const std::filesystem::path root_canonical = std::filesystem::weakly_canonical(*root, ec);
    if (ec) co_return std::unexpected(TavikError::from_io(ec, ec.message()));
    if (open_canonical != root_canonical) {
        co_return std::unexpected(TavikError::edit_rejected("project changed while importing media"));
    }
    co_return Result<void>{};
}

// How filing the imported items into the named bin went: the bin's id once
// one was found or made, and the failure that stopped it, if any.
struct BinFiling {
    std::optional<utils::Uuid> folder_id;
    std::optional<TavikError> error;
};

// Closes the undo group opened for the filing; a group left open would
// swallow every later edit of the window into it.
runtime::Task<void> bin_close_group(state::app::AppState& state) {
    auto taking = commands::sequence::HistoryLock::take(state);
    commands::sequence::HistoryLock locks = co_await std::move(taking);
    commands::sequence::history_actions::close_bookend(locks.history(), std::nullopt);
}

// Files the imported items into the top-level bin of that (trimmed) name,
// made when there is none, under the lifecycle lock: making the bin and
// moving the items are one undo step "Import to Bin". The look-up is made
// under the lock, so that two imports naming the same new bin at once make
// one bin between them.
runtime::Task<BinFiling> bin_file_imported(state::app::AppState& state, std::string name,
                                           std::vector<utils::Uuid> ids, std::optional<std::string> root) {
    BinFiling filing;
    state::LifecycleGuard lifecycle = co_await state.project.lifecycle->lock();
    auto checking = bin_same_project(state, root);
    Result<void> same = co_await std::move(checking);
    if (!same) {
        filing.error = std::move(same.error());
        co_return filing;
    }
    std::optional<types::MediaFolder> found;
    {
        auto project = co_await state.project.project.read();
        found = bin_folder_lookup(*project, name);
    }
    {
        auto taking = commands::sequence::HistoryLock::take(state);
        commands::sequence::HistoryLock locks = co_await std::move(taking);
        commands::sequence::history_actions::begin_sequence_group(locks.history(), "Import to Bin", std::nullopt);
    }
    if (!found) {
        auto creating = commands::media::folders::create_media_folder_inner_locked(std::move(name), std::nullopt, state);
        Result<types::MediaFolder> created = co_await std::move(creating);
        if (!created) {
            filing.error = std::move(created.error());
            co_await bin_close_group(state);
            co_return filing;
        }
        found = std::move(*created);
    }
    filing.folder_id = found->id;
    std::vector<std::string> id_texts;
    id_texts.reserve(ids.size());
    for (const utils::Uuid& id : ids) id_texts.push_back(id.to_string());
    auto moving = commands::media::folders::move_media_to_folder_inner_locked(state, std::move(id_texts),
                                                                              found->id.to_string());
    Result<void> moved = co_await std::move(moving);
    if (!moved) filing.error = std::move(moved.error());
    co_await bin_close_group(state);
    co_return filing;
}

}  // namespace

LinkDownloader builtin_link_downloader() {
    return [](std::string) -> runtime::Task<std::expected<std::string, std::string>> {
        co_return std::unexpected(std::string(
            "the video could not be downloaded: no web video downloader is part of this build; attach the file "
            "instead"));
    };
}

runtime::Task<Result<std::string>> import_media_files(platform::AppHandle& app,
                                                      std::shared_ptr<state::app::AppState> shared_state,
                                                      std::vector<std::string> paths, std::optional<std::string> folder,
                                                      std::optional<std::string> project_root) {
    state::app::AppState& state = *shared_state;
    if (paths.empty()) co_return std::unexpected(bin_refusal("import_media: paths is empty"));
    nlohmann::json failures = nlohmann::json::array();
    std::vector<std::string> messages;
    std::vector<types::MediaItem> items;
    std::optional<std::filesystem::path> root_resolved;
    if (project_root) {
        std::error_code ec;
        std::filesystem::path resolved = std::filesystem::weakly_canonical(*project_root, ec);
        if (!ec) root_resolved = std::move(resolved);
    }
    nlohmann::json folders = nlohmann::json::array();
    for (std::string& path : paths) {
        // A folder is listed, never imported: the model picks files from it.
        if (std::filesystem::path(path).is_absolute()) {
            auto listing = runtime::spawn_blocking([path]() -> std::optional<nlohmann::json> {
                std::error_code ec;
                if (!std::filesystem::is_directory(path, ec)) return std::nullopt;
                const auto found = commands::media::tracked_folder_scan::collect_trackable_files(path);
                nlohmann::json files = nlohmann::json::array();
                for (std::size_t i = 0; i < found.files.size() && i < kListedFolderFiles; ++i) {
                    files.push_back(utils::lossy_utf8(found.files[i].native()));
                }
                return nlohmann::json{{"file_count", found.files.size()}, {"files", std::move(files)}, {"path", path}};
            });
            std::optional<nlohmann::json> listed = co_await std::move(listing);
            if (listed) {
                folders.push_back(std::move(*listed));
                continue;
            }
        }
        auto judging = bin_importable(app, path, root_resolved);
        std::expected<std::string, std::string> judged = co_await std::move(judging);
        if (!judged) {
            const std::string text = bin_refusal(std::move(judged.error())).to_string();
            failures.push_back({{"error", text}, {"path", path}});
            messages.push_back(path + ": " + text);
            continue;
        }
        // One file per import, so that a file the bin cannot take is this
        // path's failure and the others still come in.
        std::vector<std::string> one{std::move(*judged)};
        auto importing = commands::media::import_media_inner(app, state, std::move(one), project_root, std::nullopt);
        Result<std::vector<types::MediaItem>> got = co_await std::move(importing);
        std::optional<std::string> failed;
        if (!got) {
            failed = got.error().to_string();
        } else if (got->empty()) {
            failed = TavikError::internal("import returned no item for " + path).to_string();
        } else {
            items.push_back(std::move(got->back()));
        }
        if (failed) {
            failures.push_back({{"error", *failed}, {"path", path}});
            messages.push_back(path + ": " + *failed);
        }
    }
    nlohmann::json answer = nlohmann::json::object();
    nlohmann::json imported = nlohmann::json::array();
    if (!items.empty()) {
        // The items came in at the bin root; filing them into the named bin
        // is its own undo step below, so that undo takes the bin and the move
        // back together.
        if (folder && !items.empty()) {
            answer["folder"] = *folder;
            const std::string trimmed(utils::trim_unicode_space(*folder));
            std::optional<TavikError> failed;
            std::optional<utils::Uuid> folder_id;
            if (trimmed.empty()) {
                // The files stay at the bin root; the model is told why they
                // were not filed.
                failed = TavikError::edit_rejected("folder name is empty");
            } else {
                std::vector<utils::Uuid> ids;
                for (const auto& item : items) ids.push_back(item.id);
                auto filing_task = bin_file_imported(state, trimmed, std::move(ids), project_root);
                BinFiling filing = co_await std::move(filing_task);
                folder_id = filing.folder_id;
                failed = std::move(filing.error);
            }
            if (folder_id) answer["folder_id"] = folder_id->to_string();
            if (failed) {
                answer["folder_move_failures"] = nlohmann::json::array(
                    {{{"error", failed->to_string()},
                      {"folder", *folder},
                      {"folder_id", folder_id ? nlohmann::json(folder_id->to_string()) : nlohmann::json(nullptr)}}});
            }
            // Read back, so that each item shows the bin it ended in.
            std::vector<types::MediaFolder> bins;
            {
                auto project = co_await state.project.project.read();
                for (auto& item : items) {
                    auto live = std::ranges::find(project->media_items, item.id, &types::MediaItem::id);
                    if (live != project->media_items.end()) item = *live;
                }
                bins = project->media_folders;
            }
            // The bin and the move were made after the import announced the
            // items at the root: the page hears where they are now.
            commands::media::import::emit_import_notification(
                state, app, commands::media::import::MEDIA_FOLDERS_CHANGED_EVENT, bins);
            commands::media::import::emit_imported(state, app, items);
        }
        for (const auto& item : items) {
            nlohmann::json entry = tools_media::imported_json(item);
            // A sound-only file: its loudness tells the model how loud the
            // source is before any clip gain.
            if (item.media_info.has_audio && (item.media_info.width == 0 || item.media_info.height == 0)) {
                auto measuring = levels::measure_source(app, shared_state, item, 0.0, item.media_info.duration);
                levels::SourceLevels measured = co_await std::move(measuring);
                levels::insert_levels(entry, measured, true, "the whole file at unity gain", std::nullopt, 0.0);
            }
            imported.push_back(std::move(entry));
        }
    }
    if (imported.empty() && folders.empty()) {
        co_return std::unexpected(bin_refusal("import_media imported nothing — " + utils::join(messages, "; ")));
    }
    if (!folders.empty()) answer["folders"] = std::move(folders);
    answer["failures"] = std::move(failures);
    answer["imported"] = std::move(imported);
    co_return bin_compact(answer);
}

runtime::Task<ToolResult> run_import_media(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                           std::string args, LinkDownloader download) {
    auto read = json::from_text<ImportMediaArgs>(args);
    if (!read) co_return ToolResult{tool_result::error_json("invalid args for import_media: " + read.error().to_string()), true};
    // Taken before any download, so that a window that opens another project
    // meanwhile gets nothing of this call.
    auto rooting = commands::project::media_actions::active_project_root(*state);
    std::optional<std::string> project_root = co_await std::move(rooting);
    if (read->links.empty()) {
        auto importing = import_media_files(app, state, std::move(read->paths), std::move(read->folder), project_root);
        Result<std::string> done = co_await std::move(importing);
        if (!done) co_return ToolResult{tool_result::tool_error_json(done.error()), true};
        co_return ToolResult{std::move(*done), false};
    }
    nlohmann::json failures = nlohmann::json::array();
    std::vector<std::string> downloaded;
    for (const std::string& link : read->links) {
        std::string trimmed(utils::trim_unicode_space(link));
        auto downloading = download(std::move(trimmed));
        std::expected<std::string, std::string> got = co_await std::move(downloading);
        if (got) {
            downloaded.push_back(std::move(*got));
        } else {
            failures.push_back({{"error", std::move(got.error())}, {"link", link}});
        }
    }
    nlohmann::json outcome = {{"failures", std::move(failures)}, {"imported", nlohmann::json::array()}};
    struct PlannedImport {
        std::vector<std::string> paths;
        std::optional<std::string> folder;
    };
    std::vector<PlannedImport> plan;
    if (!downloaded.empty()) plan.push_back({std::move(downloaded), read->folder ? read->folder : std::string(kWebVideosFolder)});
    if (!read->paths.empty()) plan.push_back({std::move(read->paths), read->folder});
    for (PlannedImport& step : plan) {
        auto importing = import_media_files(app, state, std::move(step.paths), std::move(step.folder), project_root);
        Result<std::string> done = co_await std::move(importing);
        if (!done) {
            outcome["failures"].push_back({{"error", done.error().to_string()}});
            continue;
        }
        auto parsed = json::parse_value(*done);
        if (!parsed) {
            outcome["failures"].push_back({{"error", parsed.error().to_string()}});
            continue;
        }
        merge_import(outcome, *parsed);
    }
    co_return complete_link_import(std::move(outcome));
}

runtime::Task<ToolOutcome> run_find_media(ToolCall call) {
    auto read = json::from_text<QueryArg>(call.args);
    if (!read) co_return ToolOutcome{tool_result::error_json("invalid args for search_media: " + read.error().to_string()), true};
    if (call.app == nullptr || !call.state) {
        co_return ToolOutcome{tool_result::tool_error_json(bin_refusal("no project open")), true};
    }
    auto searching = tavik::media_embeddings::search::find(*call.app, *call.state, std::move(read->query), std::move(call.ctx));
    Result<std::string> answer = co_await std::move(searching);
    co_return outcome_of(std::move(answer));
}

runtime::Task<ToolOutcome> run_import_media_call(ToolCall call) {
    if (call.app == nullptr || !call.state) {
        co_return ToolOutcome{tool_result::tool_error_json(bin_refusal("no project open")), true};
    }
    LinkDownloader download = link_video::link_downloader(*call.app, call.state);
    auto importing = run_import_media(*call.app, std::move(call.state), std::move(call.args), std::move(download));
    ToolResult result = co_await std::move(importing);
    co_return ToolOutcome{std::move(result.text), result.is_error};
}

}  // namespace tavik::commands::agent_tools::executor_media
