#pragma once
// A synced project's versioned documents as the product server keeps them,
// added to a stand-in on demand. A document is found by project, kind
// ("project-settings", "canvas-workspace", "timeline") and logical key (none
// for the settings and the timeline):
//
//   GET    /v0/collab/projects/{p}/documents?kind=K    every document of kind
//                        K, oldest first, each with its kind and key
//   GET    …/documents/{kind}[/{key}]                  the document, or 404
//   POST   …/documents/{kind}[/{key}]                  {"document_id",
//                        "schema_version", "initial_state", "content_hash"}:
//                        the new document at revision 0; 409 when one exists
//   POST   …/documents/{kind}[/{key}]/commits          a commit body
//                        {"commit_id", "expected_revision", "snapshot",
//                        "content_hash", …}: {"applied": true, "revision"}
//                        one past the head; a commit id seen before answers
//                        {"applied": false} with the revision it made; 404
//                        without the document, 409 when "expected_revision"
//                        is not the head
//   DELETE …/documents/canvas-workspace/{key}          {"deletion_id",
//                        "document_id", "expected_revision"}: 200 and the
//                        document is gone; 404, or 409 for another document
//                        or revision
//   POST   …/documents/canvas-workspace/{key}/recreations   {"document_id",
//                        "replaces_document_id", "schema_version",
//                        "initial_state", "content_hash"}: a deleted
//                        workspace made again under a new id
//   GET    /v0/projects/{p}/synced                       the personal bundle
//                        {"project_id", "settings", "workspaces"}; 404
//                        without a settings document
//   POST   …/documents/canvas-workspace/{key}/recreation-verifications
//                        {"document_id", "replaces_document_id"}: the
//                        recreated document when it is that recreation, else 404
//
// Every route answers 401 without a known bearer and 403 for a project the
// stand-in holds (put_project) under another owner. Content hashes are
// checked (422) when the test hands in the hash function.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavik::test {

class ProductServerStandIn;

class StandInSyncDocuments {
public:
    // Serves the routes above on `server` for as long as `server` lives.
    static std::shared_ptr<StandInSyncDocuments> install(ProductServerStandIn& server);

    // The hash a state must carry; bodies whose "content_hash" differs
    // answer 422. Without one every hash is taken as sent.
    void check_hashes_with(std::function<std::string(const nlohmann::json&)> hash);

    // A document as a test puts it there, at `revision`.
    void put(const std::string& project_id, const std::string& kind, const std::optional<std::string>& key,
             nlohmann::json document);
    // The document as stored ({"document_id", "revision", "schema_version",
    // "state", "content_hash", …}), or null. A put document with
    // "replaces_document_id" stands as the recreation of that one.
    nlohmann::json document(const std::string& project_id, const std::string& kind,
                            const std::optional<std::string>& key) const;
    // Commits the stand-in applied, in order: {"project_id", "kind", "key",
    // "commit_id", "revision"}.
    nlohmann::json applied_commits() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
