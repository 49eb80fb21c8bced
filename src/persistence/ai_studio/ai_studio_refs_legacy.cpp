#include "persistence/ai_studio/ai_studio_refs_legacy.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "media/playability.hpp"
#include "media/probe_bounded.hpp"
#include "platform/app_handle.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/sync.hpp"
#include "types/project.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGhostLogTarget = "tavik_app_lib::commands::project::ai_studio_refs_legacy";
constexpr std::string_view kProjectToken = "${PROJECT}";

using ProbeOutcome = std::pair<ProbeCandidate, Result<types::MediaInfo>>;

// Whether `path` lies inside `root` by whole components.
bool lies_within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

runtime::Task<void> run_ghost_probe(ProbeCandidate candidate, GhostMediaProbe probe,
                                    std::shared_ptr<runtime::AsyncSemaphore> permits,
                                    runtime::OneShotSender<ProbeOutcome> out) {
    runtime::AsyncSemaphore::Permit permit = co_await permits->acquire();
    Result<types::MediaInfo> info =
        std::unexpected(TavikError::internal("MLT probe runtime is not installed"));
    if (probe) {
        auto probing = probe(candidate.path, kGhostProbeBound);
        info = co_await std::move(probing);
    }
    permit.release();
    out.send(ProbeOutcome{std::move(candidate), std::move(info)});
}

const std::string* text_member(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

bool true_member(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

GhostMediaProbe app_ghost_media_probe(const platform::AppHandle& app) {
    std::shared_ptr<mlt::MltRuntime> engine = app.managed().get<mlt::MltRuntime>();
    if (!engine) return {};
    return [engine](fs::path path, std::chrono::milliseconds bound) -> runtime::Task<Result<types::MediaInfo>> {
        auto probing = media::probe_media_silent_bounded(*engine, bound, std::move(path));
        Result<media::ProbedMedia> probed = co_await std::move(probing);
        if (!probed) co_return std::unexpected(std::move(probed.error()));
        co_return std::move(probed->media_info);
    };
}

std::optional<fs::path> resolve_local_graph_path(std::string_view file_path, const fs::path& root,
                                                 bool absolute_paths_allowed) {
    if (file_path.empty() || file_path.find("://") != std::string_view::npos) return std::nullopt;
    if (file_path.starts_with(kProjectToken)) {
        std::string_view rest = file_path.substr(kProjectToken.size());
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
        const fs::path relative{std::string(rest)};
        // A graph may come from another machine: it never names a file
        // outside its own project.
        for (const fs::path& part : relative) {
            if (part == "..") return std::nullopt;
        }
        fs::path resolved = root / ".tavik" / relative;
        std::error_code ec;
        const fs::path real_root = fs::weakly_canonical(root, ec);
        if (ec) return std::nullopt;
        const fs::path real = fs::weakly_canonical(resolved, ec);
        if (ec || !lies_within(real, real_root)) return std::nullopt;
        return resolved;
    }
    const fs::path path{std::string(file_path)};
    if (path.is_absolute() && absolute_paths_allowed) return path;
    return std::nullopt;
}

types::MediaItem media_item_from_probe(ProbeCandidate candidate, types::MediaInfo info) {
    types::MediaItem item;
    item.id = candidate.media_id;
    const fs::path name = candidate.path.filename();
    item.file_name = utils::lossy_utf8(name.empty() ? candidate.path.native() : name.native());
    item.file_path = utils::lossy_utf8(candidate.path.native());
    item.playability = media::classify_playability(item.file_path, info);
    item.media_info = std::move(info);
    return item;
}

runtime::Task<GraphRefReconcileResult> reconcile_legacy_graph_refs(nlohmann::json& graph, types::ProjectState& project,
                                                                   fs::path root, GhostProbeOptions options) {
    GraphRefReconcileResult result;
    std::unordered_map<utils::Uuid, const types::MediaItem*> media_by_id;
    std::map<fs::path, utils::Uuid> path_index;
    for (const types::MediaItem& item : project.media_items) {
        media_by_id.insert_or_assign(item.id, &item);
        path_index.insert_or_assign(fs::path(item.file_path), item.id);
    }
    std::map<fs::path, utils::Uuid> queued;
    std::unordered_map<std::string, std::string> pending_rewrites;
    std::vector<ProbeCandidate> candidates;

    visit_media_sources_mut(graph, [&](nlohmann::json& source) {
        const std::string* id_text = text_member(source, "mediaItemId");
        if (id_text == nullptr || id_text->empty()) {
            mark_native_unavailable(source, true, result.graph_changed);
            return;
        }
        const std::optional<utils::Uuid> id = utils::Uuid::parse(*id_text);
        if (id) {
            if (const auto known = media_by_id.find(*id); known != media_by_id.end()) {
                if (known->second->is_offline) {
                    mark_native_unavailable(source, true, result.graph_changed);
                } else {
                    clear_native_unavailable(source, result.graph_changed);
                }
                return;
            }
        }
        if (true_member(source, "nativeMediaUnavailable") && !true_member(source, "isOffline")) return;
        const std::string* file_text = text_member(source, "filePath");
        if (file_text == nullptr || file_text->empty()) {
            mark_native_unavailable(source, true, result.graph_changed);
            return;
        }
        const std::optional<fs::path> resolved =
            resolve_local_graph_path(*file_text, root, options.absolute_paths_allowed);
        if (!resolved) {
            mark_native_unavailable(source, false, result.graph_changed);
            return;
        }
        if (const auto in_bin = path_index.find(*resolved); in_bin != path_index.end()) {
            const std::string old_id = *id_text;
            rewrite_source_id(source, old_id, in_bin->second, result);
            clear_native_unavailable(source, result.graph_changed);
            return;
        }
        if (!id) {
            mark_native_unavailable(source, false, result.graph_changed);
            return;
        }
        if (const auto already = queued.find(*resolved); already != queued.end()) {
            pending_rewrites.insert_or_assign(*id_text, already->second.to_string());
            return;
        }
        if (candidates.size() >= kGhostProbeLimit) return;
        queued.emplace(*resolved, *id);
        candidates.push_back(ProbeCandidate{*resolved, *id});
    });
    result.probes_started = candidates.size();

    // Every candidate starts now and waits for one of the run's permits.
    auto permits = std::make_shared<runtime::AsyncSemaphore>(kGhostProbesAtOnce);
    std::vector<runtime::OneShotReceiver<ProbeOutcome>> outcomes;
    outcomes.reserve(candidates.size());
    for (ProbeCandidate& candidate : candidates) {
        auto [sender, receiver] = runtime::oneshot<ProbeOutcome>();
        outcomes.push_back(std::move(receiver));
        runtime::Task<void> task = run_ghost_probe(std::move(candidate), options.probe, permits, std::move(sender));
        runtime::spawn(std::move(task));
    }
    std::set<std::string> failed_ids;
    std::vector<std::pair<std::string, types::MediaItem>> probed_items;
    for (auto& receiver : outcomes) {
        std::optional<ProbeOutcome> outcome = co_await receiver.receive();
        if (!outcome) {
            log::warn(kGhostLogTarget, "AI Studio ghost media probe task failed");
            continue;
        }
        std::string id_text = outcome->first.media_id.to_string();
        if (!outcome->second) {
            log::warn(kGhostLogTarget, "AI Studio ghost media probe unavailable",
                      {{"media_id", id_text}, {"error", outcome->second.error().to_string()}});
            failed_ids.insert(std::move(id_text));
            continue;
        }
        types::MediaItem item = media_item_from_probe(std::move(outcome->first), std::move(*outcome->second));
        probed_items.emplace_back(std::move(id_text), std::move(item));
        result.media_added = true;
    }
    // The order the probes finished in does not show in the project.
    std::stable_sort(probed_items.begin(), probed_items.end(), [](const auto& a, const auto& b) {
        return fs::path(a.second.file_path) < fs::path(b.second.file_path);
    });
    std::set<std::string> probed_ids;
    for (auto& [id_text, item] : probed_items) {
        project.media_items.push_back(std::move(item));
        probed_ids.insert(id_text);
    }
    for (const auto& [old_id, new_id] : pending_rewrites) {
        if (probed_ids.contains(new_id)) {
            result.rewrites.insert_or_assign(old_id, new_id);
            result.graph_changed = true;
        } else {
            failed_ids.insert(old_id);
        }
    }
    if (!result.rewrites.empty()) apply_related_id_rewrites(graph, result.rewrites, result.graph_changed);
    visit_media_sources_mut(graph, [&](nlohmann::json& source) {
        const std::string* id_text = text_member(source, "mediaItemId");
        if (id_text == nullptr || id_text->empty()) return;
        if (probed_ids.contains(*id_text)) {
            clear_native_unavailable(source, result.graph_changed);
        } else if (failed_ids.contains(*id_text)) {
            mark_native_unavailable(source, true, result.graph_changed);
        }
    });
    co_return result;
}

}  // namespace tavik::commands::project
