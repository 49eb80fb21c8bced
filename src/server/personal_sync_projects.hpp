#pragma once
// The signed-in account's synced personal projects on the product server:
// the paged list (GET /v0/projects/synced) and one project's bundle (GET
// /v0/projects/{id}/synced), both with a captured account bearer, one
// attempt, answers read as the project records are (decode_ok).

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "server/project_documents.hpp"
#include "server/server_error.hpp"

namespace tavik::server {

struct SyncedPersonalProject {
    std::string project_id;
    std::string name;
    std::string updated_at;
};

struct SyncedPersonalProjectPage {
    std::vector<SyncedPersonalProject> projects;
    std::optional<std::string> next_cursor;
};

struct SyncedPersonalProjectBundle {
    std::string project_id;
    project_documents::ProjectDocumentSnapshot settings;
    std::vector<project_documents::KeyedProjectDocumentSnapshot> workspaces;
};

runtime::Task<std::expected<SyncedPersonalProjectPage, ServerError>> list_synced_personal_projects_with_account(
    const TavikServerClient& client, const AccountBearer& account, std::optional<std::string> cursor);
runtime::Task<std::expected<SyncedPersonalProjectBundle, ServerError>> get_synced_personal_project_with_account(
    const TavikServerClient& client, std::string project_id, const AccountBearer& account);

}  // namespace tavik::server

template <>
struct tavik::json::Codec<tavik::server::SyncedPersonalProject>
    : tavik::json::Record<tavik::server::SyncedPersonalProject, "SyncedPersonalProject"> {
    using P = tavik::server::SyncedPersonalProject;
    static constexpr auto fields =
        std::tuple{field<"project_id">(&P::project_id), field<"name">(&P::name), field<"updated_at">(&P::updated_at)};
};

template <>
struct tavik::json::Codec<tavik::server::SyncedPersonalProjectPage>
    : tavik::json::Record<tavik::server::SyncedPersonalProjectPage, "SyncedPersonalProjectPage"> {
    using P = tavik::server::SyncedPersonalProjectPage;
    static constexpr auto fields = std::tuple{field<"projects">(&P::projects), field<"next_cursor">(&P::next_cursor)};
};

template <>
struct tavik::json::Codec<tavik::server::SyncedPersonalProjectBundle>
    : tavik::json::Record<tavik::server::SyncedPersonalProjectBundle, "SyncedPersonalProjectBundle"> {
    using P = tavik::server::SyncedPersonalProjectBundle;
    static constexpr auto fields = std::tuple{field<"project_id">(&P::project_id), field<"settings">(&P::settings),
                                              field<"workspaces">(&P::workspaces)};
};

// Compiled once, in personal_sync_projects.cpp.
TAVIK_JSON_EXTERN(tavik::server::SyncedPersonalProject);
TAVIK_JSON_EXTERN(tavik::server::SyncedPersonalProjectPage);
TAVIK_JSON_EXTERN(tavik::server::SyncedPersonalProjectBundle);
