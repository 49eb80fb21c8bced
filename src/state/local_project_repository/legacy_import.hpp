#pragma once
// The assets of a legacy project as the repository takes them in: one record
// per asset, with where its file lies.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::local_project_repository {

struct LegacyImportAssetLocation {
    std::string locator;
    std::string kind;          // "filesystem"
    std::string availability;  // "available" or "missing"
    std::optional<std::string> storage_root;  // "project" when inside the project folder
    std::optional<std::string> relative_path;
    std::optional<std::string> file_key;

    friend bool operator==(const LegacyImportAssetLocation&,
                           const LegacyImportAssetLocation&) = default;
};

struct LegacyImportAsset {
    utils::Uuid asset_id;
    nlohmann::json metadata;
    std::vector<LegacyImportAssetLocation> locations;

    friend bool operator==(const LegacyImportAsset&, const LegacyImportAsset&) = default;
};

}  // namespace tavik::state::local_project_repository

namespace tavik::json {

template <>
struct Codec<state::local_project_repository::LegacyImportAssetLocation>
    : Record<state::local_project_repository::LegacyImportAssetLocation,
             "LegacyImportAssetLocation"> {
    using L = state::local_project_repository::LegacyImportAssetLocation;
    static constexpr auto fields = std::tuple{
        field<"locator">(&L::locator),
        field<"kind">(&L::kind),
        field<"availability">(&L::availability),
        field<"storage_root">(&L::storage_root),
        field<"relative_path">(&L::relative_path),
        field<"file_key">(&L::file_key),
    };
};

template <>
struct Codec<state::local_project_repository::LegacyImportAsset>
    : Record<state::local_project_repository::LegacyImportAsset, "LegacyImportAsset"> {
    using A = state::local_project_repository::LegacyImportAsset;
    static constexpr auto fields = std::tuple{
        field<"asset_id">(&A::asset_id),
        field<"metadata">(&A::metadata),
        field<"locations">(&A::locations),
    };
};

}  // namespace tavik::json

// Documents of an import or adoption payload.
#include <cstdint>

#include "types/project_model/document_kind.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state::local_project_repository {

// One document as a payload carries it. `content_hash` is the BLAKE3 digest
// of the compact text of `snapshot`, the same text that is stored as the
// document's first revision, so stored text and digest always agree.
struct LegacyImportDocument {
    types::project_model::DocumentId document_id;
    types::project_model::DocumentKind kind = types::project_model::DocumentKind::Timeline;
    std::uint32_t schema_version = 0;
    nlohmann::json snapshot;
    std::string content_hash;

    friend bool operator==(const LegacyImportDocument&, const LegacyImportDocument&) = default;
};

}  // namespace tavik::state::local_project_repository
