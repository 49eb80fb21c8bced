#include "commands/project_workspaces_adoption.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "commands/collab_provenance.hpp"
#include "persistence/workspace/project_workspaces_document.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavik::commands::project_workspaces_adoption {

namespace {

namespace repo = state::local_project_repository;
using nlohmann::json;
using types::project_model::DocumentKind;

constexpr std::string_view kAdoptionLogTarget = "tavik_app_lib::commands::project_workspaces_adoption";

struct AdoptionNoticeTable {
    std::mutex lock;
    std::map<std::string, CanvasAdoptionNotice, std::less<>> notices;
};

AdoptionNoticeTable& adoption_notices() {
    static AdoptionNoticeTable table;
    return table;
}

bool has_visible_text(const json* value) {
    return value != nullptr && value->is_string() &&
           !utils::trim_unicode_space(value->get_ref<const std::string&>()).empty();
}

const json* member_of(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool non_empty_array(const json* value) { return value != nullptr && value->is_array() && !value->empty(); }

bool usable_view(const json* view) {
    if (view == nullptr || !view->is_object()) return false;
    const json* x = member_of(*view, "x");
    const json* y = member_of(*view, "y");
    const json* zoom = member_of(*view, "zoom");
    const auto finite = [](const json* v) { return v != nullptr && v->is_number() && std::isfinite(v->get<double>()); };
    return finite(x) && finite(y) && zoom != nullptr && zoom->is_number() && zoom->get<double>() > 0;
}

std::string order_key(std::size_t position) {
    std::string digits = std::to_string(position);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return digits;
}

// Older canvases wrote nodes the current rules refuse for small reasons; mend
// those before the graph is rescued, so they are not dropped.
void repair_legacy_node(json& node) {
    if (!node.is_object()) return;
    if (const json* title = member_of(node, "title"); title == nullptr || !title->is_string()) node["title"] = "";
    const json* kind = member_of(node, "kind");
    if (kind == nullptr || !kind->is_string() || kind->get_ref<const std::string&>() != "media-source") return;
    auto data = node.find("data");
    if (data == node.end() || !data->is_object()) return;
    auto source = data->find("source");
    if (source == data->end() || !source->is_object()) return;
    auto thumbnail = source->find("thumbnailPath");
    if (thumbnail == source->end() || !(thumbnail->is_null() || thumbnail->is_string())) {
        (*source)["thumbnailPath"] = nullptr;
    }
}

template <class T>
std::string adoption_repository_failure(const T& result) {
    return result.error().to_string();
}

}  // namespace

std::optional<CanvasAdoptionNotice> adoption_notice(std::string_view project_key) {
    auto& table = adoption_notices();
    std::lock_guard held(table.lock);
    const auto found = table.notices.find(project_key);
    if (found == table.notices.end()) return std::nullopt;
    return found->second;
}

void record_notice(std::string_view project_key, std::optional<CanvasAdoptionNotice> notice) {
    auto& table = adoption_notices();
    std::lock_guard held(table.lock);
    if (notice) {
        table.notices.insert_or_assign(std::string(project_key), std::move(*notice));
    } else if (const auto found = table.notices.find(project_key); found != table.notices.end()) {
        table.notices.erase(found);
    }
}

json default_view() { return json{{"x", 0.0}, {"y", 0.0}, {"zoom", 1.0}}; }

bool adoptable_tabs(const json& canvas_state) {
    const json* tabs = member_of(canvas_state, "tabs");
    if (!non_empty_array(tabs)) return false;
    return std::any_of(tabs->begin(), tabs->end(), [](const json& tab) {
        const json* graph = member_of(tab, "graph");
        return graph != nullptr && graph->is_object() &&
               (non_empty_array(member_of(*graph, "nodes")) || non_empty_array(member_of(*graph, "edges")));
    });
}

Checked<AdoptedPage> adopted_page(const json& tab, std::size_t position, std::string_view workspace_id) {
    const json* id = member_of(tab, "id");
    if (!has_visible_text(id)) return std::unexpected("legacy tab " + std::to_string(position) + " has no id");
    const std::string& page_id = id->get_ref<const std::string&>();
    const json* title = member_of(tab, "title");
    const std::string page_title =
        has_visible_text(title) ? title->get<std::string>() : "Page " + std::to_string(position + 1);
    const json* graph = member_of(tab, "graph");
    if (graph == nullptr || !graph->is_object()) return std::unexpected("legacy tab " + page_id + " has no graph");
    json copy = *graph;
    auto nodes = copy.find("nodes");
    if (nodes == copy.end() || !nodes->is_array()) {
        return std::unexpected("legacy tab " + page_id + " has no nodes array");
    }
    for (auto& node : *nodes) repair_legacy_node(node);
    auto sanitized = project_workspaces_document::sanitize_graph(copy);
    const json* view = member_of(tab, "view");
    AdoptedPage adopted;
    adopted.page = json{{"pageId", page_id},
                        {"workspaceId", workspace_id},
                        {"title", page_title},
                        {"orderKey", order_key(position)},
                        {"graph", std::move(sanitized.graph)},
                        {"view", usable_view(view) ? *view : default_view()}};
    adopted.dropped_nodes = sanitized.dropped_nodes;
    adopted.dropped_edges = sanitized.dropped_edges;
    return adopted;
}

Checked<AdoptedDocument> adopted_workspace_document(const json& canvas_state, std::string_view workspace_id,
                                                    std::string_view user_id) {
    AdoptedDocument adopted;
    json pages = json::array();
    if (const json* tabs = member_of(canvas_state, "tabs"); tabs != nullptr && tabs->is_array()) {
        for (std::size_t position = 0; position < tabs->size(); ++position) {
            auto page = adopted_page((*tabs)[position], position, workspace_id);
            if (!page) return std::unexpected(std::move(page.error()));
            adopted.dropped_nodes += page->dropped_nodes;
            adopted.dropped_edges += page->dropped_edges;
            pages.push_back(std::move(page->page));
        }
    }
    if (pages.empty()) return std::unexpected("legacy canvas has no adoptable page");
    std::string active = pages.front()["pageId"].get<std::string>();
    if (const json* wanted = member_of(canvas_state, "activeTabId"); wanted != nullptr && wanted->is_string()) {
        for (const auto& page : pages) {
            if (page["pageId"] == *wanted) {
                active = wanted->get<std::string>();
                break;
            }
        }
    }
    adopted.pages = pages.size();
    adopted.document = json{{"version", 4},
                            {"workspaceId", workspace_id},
                            {"title", "Project Canvas"},
                            {"ownerUserId", user_id},
                            {"participantUserIds", json::array({user_id})},
                            {"linkedShotIds", json::array()},
                            {"scope", {{"kind", "private"}}},
                            {"activePageId", active},
                            {"pages", std::move(pages)}};
    return adopted;
}

Checked<std::optional<std::string>> adopt_legacy_canvas_workspace(const Repository& repository,
                                                                  std::string_view project_key,
                                                                  std::string_view user_id,
                                                                  const ProjectId& project_id) {
    using Nothing = std::optional<std::string>;
    auto recorded = repo::canvas_adoption_recorded(*repository, project_id);
    if (!recorded) return std::unexpected(adoption_repository_failure(recorded));
    if (*recorded) return Nothing{};

    auto entries = repository->list_project_entries();
    if (!entries) return std::unexpected(adoption_repository_failure(entries));
    const auto entry = std::find_if(entries->begin(), entries->end(),
                                    [&](const auto& candidate) { return candidate.record.id == project_id; });
    if (entry == entries->end()) return std::unexpected(std::string("active Project is absent from the local catalog"));
    // A team id of only white space is no owner, as everywhere else.
    const auto* team = entry->ownership.team();
    const bool team_owned = team != nullptr && !utils::trim_unicode_space(team->team_id).empty();
    if (team_owned || collab::is_legacy_canvas_share(entry->path, project_id)) {
        log::info(kAdoptionLogTarget, "legacy shared canvas kept out of the Personal Workspace catalog",
                  {{"project_id", project_id.to_string()}});
        return Nothing{};
    }

    auto canvas = repo::load_project_document_by_key(*repository, project_id, DocumentKind::Canvas, "");
    if (!canvas) return std::unexpected(adoption_repository_failure(canvas));
    if (!*canvas || !adoptable_tabs((*canvas)->state)) return Nothing{};
    const std::string legacy_id = (*canvas)->document_id.to_string();
    const std::string workspace_id = project_workspaces_repository::adopted_workspace_id((*canvas)->document_id);

    auto existing =
        repo::load_project_document_by_key(*repository, project_id, DocumentKind::CanvasWorkspace, workspace_id);
    if (!existing) return std::unexpected(adoption_repository_failure(existing));
    if (*existing) {
        // An earlier adoption stored the workspace but not its marker.
        auto marked = repo::record_canvas_adoption(*repository, project_id, legacy_id, workspace_id);
        if (!marked) return std::unexpected(adoption_repository_failure(marked));
        return Nothing{};
    }

    auto adopted = adopted_workspace_document((*canvas)->state, workspace_id, user_id);
    if (!adopted) return std::unexpected(std::move(adopted.error()));
    auto created = project_workspaces_repository::create_local_workspace_in_repository(repository, project_id,
                                                                                      project_key, adopted->document);
    if (!created) {
        record_notice(project_key, CanvasAdoptionNotice{"failed", adopted->dropped_nodes, adopted->dropped_edges,
                                                        created.error()});
        return std::unexpected(std::move(created.error()));
    }
    auto marked = repo::record_canvas_adoption(*repository, project_id, legacy_id, workspace_id);
    if (!marked) return std::unexpected(adoption_repository_failure(marked));
    log::info(kAdoptionLogTarget, "adopted legacy canvas as Personal Workspace " + workspace_id + " (" +
                                      std::to_string(adopted->pages) + " pages, dropped " +
                                      std::to_string(adopted->dropped_nodes) + " nodes / " +
                                      std::to_string(adopted->dropped_edges) + " edges)");
    if (adopted->dropped_nodes > 0 || adopted->dropped_edges > 0) {
        record_notice(project_key,
                      CanvasAdoptionNotice{"partial", adopted->dropped_nodes, adopted->dropped_edges, std::nullopt});
    } else {
        record_notice(project_key, std::nullopt);
    }
    return Nothing(workspace_id);
}

}  // namespace tavik::commands::project_workspaces_adoption

// The codec its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspaces_adoption::CanvasAdoptionNotice);
