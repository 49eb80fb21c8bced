#pragma once
// The one-time adoption of a project's legacy AI studio canvas (a `canvas`
// document with tabs) as a personal workspace, and the in-memory notice
// that tells the page when adoption dropped nodes or edges or failed.
// Adoption is recorded in the repository, so it runs once per project; a
// shared or team-owned legacy canvas is never adopted.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "persistence/workspace/project_workspaces_repository.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project_workspaces_adoption {

template <class T = void>
using Checked = std::expected<T, std::string>;

using project_workspaces_repository::ProjectId;
using project_workspaces_repository::Repository;

struct CanvasAdoptionNotice {
    std::string outcome;  // "partial" or "failed"
    std::uint64_t dropped_nodes = 0;
    std::uint64_t dropped_edges = 0;
    std::optional<std::string> reason;  // the storing failure of "failed"

    friend bool operator==(const CanvasAdoptionNotice&, const CanvasAdoptionNotice&) = default;
};

// Notices are kept by the project id text exactly as the page sent it.
std::optional<CanvasAdoptionNotice> adoption_notice(std::string_view project_key);
// Replaces the project's notice; none removes it.
void record_notice(std::string_view project_key, std::optional<CanvasAdoptionNotice> notice);

// {"x": 0.0, "y": 0.0, "zoom": 1.0}.
nlohmann::json default_view();
// Tabs exist and at least one tab's graph has a node or an edge.
bool adoptable_tabs(const nlohmann::json& canvas_state);

struct AdoptedPage {
    nlohmann::json page;
    std::uint64_t dropped_nodes = 0;
    std::uint64_t dropped_edges = 0;
};
// The page made from the tab at `position` (counted from 0).
Checked<AdoptedPage> adopted_page(const nlohmann::json& tab, std::size_t position, std::string_view workspace_id);

struct AdoptedDocument {
    nlohmann::json document;
    std::size_t pages = 0;
    std::uint64_t dropped_nodes = 0;
    std::uint64_t dropped_edges = 0;
};
Checked<AdoptedDocument> adopted_workspace_document(const nlohmann::json& canvas_state,
                                                    std::string_view workspace_id, std::string_view user_id);

// Adopts the legacy canvas when that is due: the new workspace id, none
// when there was nothing to do, or the failure. The caller has checked the
// project against the window, the identity and that the project is
// personal.
Checked<std::optional<std::string>> adopt_legacy_canvas_workspace(const Repository& repository,
                                                                  std::string_view project_key,
                                                                  std::string_view user_id,
                                                                  const ProjectId& project_id);

}  // namespace tavik::commands::project_workspaces_adoption

template <>
struct tavik::json::Codec<tavik::commands::project_workspaces_adoption::CanvasAdoptionNotice>
    : tavik::json::Record<tavik::commands::project_workspaces_adoption::CanvasAdoptionNotice,
                          "CanvasAdoptionNotice"> {
    using N = tavik::commands::project_workspaces_adoption::CanvasAdoptionNotice;
    static constexpr auto fields = std::tuple{
        field<"outcome">(&N::outcome),
        field<"droppedNodes">(&N::dropped_nodes),
        field<"droppedEdges">(&N::dropped_edges),
        field<"reason">(&N::reason),
    };
};

// Compiled once, in project_workspaces_adoption.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project_workspaces_adoption::CanvasAdoptionNotice);
