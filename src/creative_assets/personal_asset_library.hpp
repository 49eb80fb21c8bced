#pragma once
// "My Library": the folder tree of a locally owned personal project in the
// local project repository, in which the user files the project's media
// bin items under names of the library's own. Five roots are fixed; the
// page adds, renames and deletes folders below them and files items in
// them. A team project, or one whose ownership the catalogue does not
// know, has no library: every command refuses it.
//
// Every command holds the project's lifecycle lock from its first check to
// its answer, so library changes never overlap an open, save or restore of
// the same project; the repository runs each change in one transaction.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "creative_assets/creative_assets.hpp"
#include "state/local_project_repository/asset_library.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::personal_asset_library {

using creative_assets::App;
using creative_assets::Session;
namespace lpr = state::local_project_repository;

struct PersonalAssetLibrarySnapshot {
    std::vector<lpr::AssetLibraryFolder> folders;
    std::vector<lpr::AssetLibraryAsset> assets;
};

struct CreateAssetLibraryFolderRequest {
    std::string expected_project_id;
    std::string folder_id;
    std::optional<std::string> parent_folder_id;
    std::string name;
};
struct RenameAssetLibraryFolderRequest {
    std::string expected_project_id;
    std::string folder_id;
    std::string name;
};
struct DeleteAssetLibraryFolderRequest {
    std::string expected_project_id;
    std::string folder_id;
};
struct MoveAssetLibraryAssetRequest {
    std::string expected_project_id;
    std::string asset_id;
    std::optional<std::string> folder_id;
};
struct RenameAssetLibraryAssetRequest {
    std::string expected_project_id;
    std::string asset_id;
    std::string name;
};

template <class T>
using Answer = runtime::Task<std::expected<T, std::string>>;

// `label` + " must be a UUID" for text that is none.
std::expected<utils::Uuid, std::string> parse_uuid(std::string_view text, std::string_view label);

// The catalogue records the project as the user's own.
std::expected<void, std::string> require_personal_project(lpr::SqliteProjectRepository& repository,
                                                          const types::project_model::ProjectId& project_id);

Answer<PersonalAssetLibrarySnapshot> personal_asset_library_list(App app, Session session,
                                                                 std::string expected_project_id);
Answer<lpr::AssetLibraryFolder> personal_asset_library_folder_create(App app, Session session,
                                                                     CreateAssetLibraryFolderRequest request);
Answer<lpr::AssetLibraryFolder> personal_asset_library_folder_rename(App app, Session session,
                                                                     RenameAssetLibraryFolderRequest request);
Answer<void> personal_asset_library_folder_delete(App app, Session session, DeleteAssetLibraryFolderRequest request);
Answer<void> personal_asset_library_asset_move(App app, Session session, MoveAssetLibraryAssetRequest request);
Answer<void> personal_asset_library_asset_rename(App app, Session session, RenameAssetLibraryAssetRequest request);

}  // namespace tavik::commands::personal_asset_library

#define TAVIK_LIBRARY_RECORD(Type, ...)                                                                 \
    template <>                                                                                         \
    struct tavik::json::Codec<tavik::commands::personal_asset_library::Type>                           \
        : tavik::json::Record<tavik::commands::personal_asset_library::Type, #Type, tavik::json::strict> { \
        using R = tavik::commands::personal_asset_library::Type;                                        \
        static constexpr auto fields = std::tuple{__VA_ARGS__};                                         \
    };

TAVIK_LIBRARY_RECORD(CreateAssetLibraryFolderRequest, field<"expectedProjectId">(&R::expected_project_id),
                     field<"folderId">(&R::folder_id), field<"parentFolderId">(&R::parent_folder_id),
                     field<"name">(&R::name))
TAVIK_LIBRARY_RECORD(RenameAssetLibraryFolderRequest, field<"expectedProjectId">(&R::expected_project_id),
                     field<"folderId">(&R::folder_id), field<"name">(&R::name))
TAVIK_LIBRARY_RECORD(DeleteAssetLibraryFolderRequest, field<"expectedProjectId">(&R::expected_project_id),
                     field<"folderId">(&R::folder_id))
TAVIK_LIBRARY_RECORD(MoveAssetLibraryAssetRequest, field<"expectedProjectId">(&R::expected_project_id),
                     field<"assetId">(&R::asset_id), field<"folderId">(&R::folder_id))
TAVIK_LIBRARY_RECORD(RenameAssetLibraryAssetRequest, field<"expectedProjectId">(&R::expected_project_id),
                     field<"assetId">(&R::asset_id), field<"name">(&R::name))
#undef TAVIK_LIBRARY_RECORD

template <>
struct tavik::json::Codec<tavik::commands::personal_asset_library::PersonalAssetLibrarySnapshot>
    : tavik::json::Record<tavik::commands::personal_asset_library::PersonalAssetLibrarySnapshot,
                          "PersonalAssetLibrarySnapshot"> {
    using S = tavik::commands::personal_asset_library::PersonalAssetLibrarySnapshot;
    static constexpr auto fields = std::tuple{field<"folders">(&S::folders), field<"assets">(&S::assets)};
};

// Compiled once, in personal_asset_library.cpp.
TAVIK_JSON_EXTERN(tavik::commands::personal_asset_library::PersonalAssetLibrarySnapshot);
TAVIK_JSON_EXTERN(tavik::commands::personal_asset_library::CreateAssetLibraryFolderRequest);
TAVIK_JSON_EXTERN(tavik::commands::personal_asset_library::RenameAssetLibraryFolderRequest);
TAVIK_JSON_EXTERN(tavik::commands::personal_asset_library::DeleteAssetLibraryFolderRequest);
TAVIK_JSON_EXTERN(tavik::commands::personal_asset_library::MoveAssetLibraryAssetRequest);
TAVIK_JSON_EXTERN(tavik::commands::personal_asset_library::RenameAssetLibraryAssetRequest);
