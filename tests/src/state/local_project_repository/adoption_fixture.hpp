#pragma once
// Hand-made payloads of a converted legacy project or a workspace folder:
// documents whose hashes match their snapshots, assets with one location,
// bindings; and a scratch repository to import or adopt them into.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/local_project_repository/document.hpp"
#include "scratch_repository.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"

namespace tavik::state::local_project_repository::test {

using types::project_model::AssetId;
using types::project_model::DocumentId;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;
using types::project_model::ProjectRecord;

inline ProjectId project_id(const char* text) { return ProjectId::parse(text).value(); }
inline DocumentId document_id(const char* text) { return DocumentId::parse(text).value(); }

inline LegacyImportDocument document(const char* id, DocumentKind kind, nlohmann::json snapshot) {
    const auto hash = state_content_hash(snapshot).value();
    return {document_id(id), kind, 2, std::move(snapshot), hash};
}

inline LegacyImportAsset asset(const char* id, const std::string& locator, std::string availability = "available") {
    return {utils::Uuid::parse(id).value(),
            {{"name", locator}},
            {{locator, "filesystem", std::move(availability), std::nullopt, std::nullopt, std::nullopt}}};
}

inline ProjectRecord record(const ProjectId& id, const std::string& name, std::int64_t modified = 1'700'000'100) {
    using std::chrono::seconds;
    return {id, name, json::UtcDateTime(seconds(1'700'000'000)), json::UtcDateTime(seconds(modified)), std::nullopt};
}

inline const char* const project_a = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
inline const char* const project_b = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
inline const char* const media1 = "11111111-1111-4111-8111-111111111111";
inline const char* const media2 = "22222222-2222-4222-8222-222222222222";

// The documents of a payload take their ids from the project's, so two
// projects never share one: "dddddddd-…" the timeline, "cccccccc-…" the
// canvas.
inline std::string timeline_of(const std::string& project) { return "dddddddd" + project.substr(8); }
inline std::string canvas_of(const std::string& project) { return "cccccccc" + project.substr(8); }

// A timeline that uses media1, a canvas, one asset, one binding.
struct Payload {
    explicit Payload(const std::string& project = project_a)
        : documents{document(timeline_of(project).c_str(), DocumentKind::Timeline,
                             nlohmann::json::parse(R"({"tracks":[{"items":[
                     {"media_ref":"11111111-1111-4111-8111-111111111111","name":"Shot \"1\" é"}]}]})")),
                    document(canvas_of(project).c_str(), DocumentKind::Canvas, {{"nodes", nlohmann::json::array()}})} {}

    std::vector<LegacyImportDocument> documents;
    std::vector<LegacyImportAsset> assets{asset(media1, "/media/a.mov")};
    std::vector<ProjectPathBinding> path_bindings{{"media-root", "/media", "filesystem"}};
};

class AdoptionStore {
public:
    explicit AdoptionStore(const std::string& tag) : store_(tag) {}

    ScratchRepository& store() { return store_; }
    SqliteProjectRepository& repo() { return store_.repo(); }

    // A fresh folder of the scratch area, as the catalogue stores it.
    std::filesystem::path folder(const std::string& name) {
        const auto path = store_.root() / name;
        std::filesystem::create_directories(path);
        return std::filesystem::canonical(path);
    }

    // Every catalogue row an import or adoption writes, for before/after
    // comparisons (times included).
    std::string catalogue() const {
        return store_.sql(
            "SELECT * FROM projects ORDER BY id; SELECT * FROM project_locations ORDER BY project_id;"
            "SELECT * FROM documents ORDER BY id; SELECT * FROM revisions ORDER BY id;"
            "SELECT * FROM document_current_states ORDER BY document_id; SELECT * FROM assets ORDER BY id;"
            "SELECT * FROM asset_locations ORDER BY asset_id, locator;"
            "SELECT * FROM project_path_bindings ORDER BY project_id, binding_key;"
            "SELECT * FROM legacy_imports ORDER BY import_key;");
    }

private:
    ScratchRepository store_;
};

}  // namespace tavik::state::local_project_repository::test
