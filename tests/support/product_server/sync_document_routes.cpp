#include "support/product_server/sync_document_routes.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/product_server/stand_in.hpp"

namespace tavik::test {

namespace {

using Address = std::tuple<std::string, std::string, std::string>;  // project, kind, key ("" for none)

struct StoredDocument {
    nlohmann::json record;  // document_id, revision, schema_version, state, content_hash, committed_at
    std::map<std::string, std::uint64_t> commits;  // commit id → the revision it made
};

// Kinds without a logical key: the second segment after the kind names an
// action, never a key.
bool keyless(std::string_view kind) { return kind == "project-settings" || kind == "timeline"; }

HttpReply sync_refusal(int status, std::string_view detail) { return json_reply(status, {{"detail", detail}}); }

std::vector<std::string> segments_after_documents(std::string_view path) {
    std::vector<std::string> out;
    const auto at = path.find("/documents");
    if (at == std::string_view::npos) return out;
    std::string_view rest = path.substr(at + std::string_view("/documents").size());
    while (!rest.empty()) {
        rest.remove_prefix(1);
        const auto end = rest.find('/');
        out.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    return out;
}

std::string project_of(std::string_view path) {
    constexpr std::string_view kPrefix = "/v0/collab/projects/";
    std::string_view rest = path.substr(kPrefix.size());
    return std::string(rest.substr(0, rest.find('/')));
}

// The document a route names and the action after it ("" for the document
// itself), or none when the path does not fit the kind.
struct Target {
    Address address;
    std::string action;
};
std::optional<Target> target_of(const HttpRequest& request) {
    const auto parts = segments_after_documents(request.path);
    if (parts.empty() || parts[0].empty()) return std::nullopt;
    const std::string& kind = parts[0];
    const std::size_t key_parts = keyless(kind) ? 0 : 1;
    if (parts.size() < 1 + key_parts || parts.size() > 2 + key_parts) return std::nullopt;
    Target target{{project_of(request.path), kind, key_parts ? parts[1] : std::string()}, std::string()};
    if (parts.size() == 2 + key_parts) target.action = parts[1 + key_parts];
    return target;
}

bool is_revision(const nlohmann::json& value) { return value.is_number_unsigned() || value.is_number_integer(); }

}  // namespace

struct StandInSyncDocuments::State {
    mutable std::mutex mutex;
    std::map<Address, StoredDocument> documents;
    std::function<std::string(const nlohmann::json&)> hash;
    nlohmann::json applied = nlohmann::json::array();
    int clock = 0;

    std::string next_time() {
        const int now = ++clock;
        char text[48];
        std::snprintf(text, sizeof text, "2026-12-02T09:%02d:%02d.000000+00:00", (now / 60) % 60, now % 60);
        return text;
    }
    bool hash_fits(const nlohmann::json& state, const nlohmann::json& sent) const {
        if (!sent.is_string()) return false;
        return !hash || hash(state) == sent.get<std::string>();
    }
    nlohmann::json shown(const Address& address, const StoredDocument& stored, bool keyed) const {
        nlohmann::json out = stored.record;
        out["project_id"] = std::get<0>(address);
        if (keyed) {
            out["kind"] = std::get<1>(address);
            out["logical_key"] = std::get<2>(address);
        }
        return out;
    }

    HttpReply list(const std::string& project, const std::string& kind) const {
        std::vector<std::pair<std::string, nlohmann::json>> found;  // ordered by creation
        for (const auto& [address, stored] : documents) {
            if (std::get<0>(address) != project || std::get<1>(address) != kind) continue;
            found.emplace_back(stored.record.value("created_order", std::string()), shown(address, stored, true));
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        nlohmann::json out = nlohmann::json::array();
        for (auto& [order, document] : found) {
            document.erase("created_order");
            document.erase("saved_at");
            document.erase("replaces_document_id");
            out.push_back(std::move(document));
        }
        return json_reply(200, out);
    }

    HttpReply create(const Address& address, const nlohmann::json& body, const std::string& replaces) {
        if (!body.is_object() || !body.contains("document_id") || !body["document_id"].is_string() ||
            !body.contains("initial_state") || !body.contains("schema_version")) {
            return sync_refusal(422, "document_id, schema_version and initial_state are required");
        }
        if (!hash_fits(body["initial_state"], body.value("content_hash", nlohmann::json()))) {
            return sync_refusal(422, "content_hash does not match initial_state");
        }
        auto existing = documents.find(address);
        if (replaces.empty() && existing != documents.end()) return sync_refusal(409, "document exists");
        if (!replaces.empty() && existing != documents.end() &&
            existing->second.record["document_id"] != replaces) {
            return sync_refusal(409, "document replaced by another");
        }
        StoredDocument stored;
        const std::string now = next_time();
        stored.record = {{"document_id", body["document_id"]},
                         {"revision", 0},
                         {"schema_version", body["schema_version"]},
                         {"state", body["initial_state"]},
                         {"content_hash", body["content_hash"]},
                         {"committed_at", now},
                         {"created_order", now}};
        if (!replaces.empty()) stored.record["replaces_document_id"] = replaces;
        documents[address] = stored;
        nlohmann::json answer = shown(address, documents[address], false);
        answer.erase("created_order");
        answer.erase("replaces_document_id");
        return json_reply(200, answer);
    }

    HttpReply commit(const Address& address, const nlohmann::json& body) {
        auto found = documents.find(address);
        if (found == documents.end()) return sync_refusal(404, "document not found");
        if (!body.is_object() || !body.contains("commit_id") || !body["commit_id"].is_string() ||
            !body.contains("expected_revision") || !is_revision(body["expected_revision"]) ||
            !body.contains("snapshot")) {
            return sync_refusal(422, "commit_id, expected_revision and snapshot are required");
        }
        StoredDocument& stored = found->second;
        const std::string commit_id = body["commit_id"].get<std::string>();
        if (auto seen = stored.commits.find(commit_id); seen != stored.commits.end()) {
            return json_reply(200, {{"applied", false}, {"revision", seen->second}});
        }
        if (!hash_fits(body["snapshot"], body.value("content_hash", nlohmann::json()))) {
            return sync_refusal(422, "content_hash does not match snapshot");
        }
        const auto head = stored.record["revision"].get<std::uint64_t>();
        if (body["expected_revision"].get<std::uint64_t>() != head) return sync_refusal(409, "revision conflict");
        stored.record["revision"] = head + 1;
        stored.record["state"] = body["snapshot"];
        stored.record["content_hash"] = body["content_hash"];
        stored.record["committed_at"] = next_time();
        stored.commits[commit_id] = head + 1;
        applied.push_back({{"project_id", std::get<0>(address)},
                           {"kind", std::get<1>(address)},
                           {"key", std::get<2>(address)},
                           {"commit_id", commit_id},
                           {"revision", head + 1}});
        return json_reply(200, {{"applied", true}, {"revision", head + 1}});
    }

    HttpReply remove(const Address& address, const nlohmann::json& body) {
        auto found = documents.find(address);
        if (found == documents.end()) return sync_refusal(404, "document not found");
        if (!body.is_object() || !body.contains("document_id") || !body.contains("expected_revision")) {
            return sync_refusal(422, "document_id and expected_revision are required");
        }
        if (body["document_id"] != found->second.record["document_id"] ||
            body["expected_revision"] != found->second.record["revision"]) {
            return sync_refusal(409, "document moved");
        }
        documents.erase(found);
        return json_reply(200, {{"deleted", true}});
    }
};

std::shared_ptr<StandInSyncDocuments> StandInSyncDocuments::install(ProductServerStandIn& server) {
    auto documents = std::make_shared<StandInSyncDocuments>();
    documents->state_ = std::make_shared<State>();
    auto state = documents->state_;
    ProductServerStandIn* host = &server;

    // 401 or 403 when the caller may not reach the project, else none.
    auto refusal = [host](const HttpRequest& request) -> std::optional<HttpReply> {
        const auto account = host->account_of(request);
        if (!account) return sync_refusal(401, "not signed in");
        const auto project = host->project(project_of(request.path));
        if (project && project->owner_user_id != *account) return sync_refusal(403, "not your project");
        return std::nullopt;
    };
    auto serve = [state, refusal, host](const HttpRequest& request) -> HttpReply {
        if (auto refused_now = refusal(request)) return *refused_now;
        const auto target = target_of(request);
        if (!target) return sync_refusal(404, "no such route");
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        std::lock_guard lock(state->mutex);
        if (request.method == "GET" && target->action.empty()) {
            auto found = state->documents.find(target->address);
            if (found == state->documents.end()) return sync_refusal(404, "document not found");
            nlohmann::json shown = state->shown(target->address, found->second, false);
            shown.erase("created_order");
            shown.erase("replaces_document_id");
            return json_reply(200, shown);
        }
        if (request.method == "POST" && target->action.empty()) {
            HttpReply made = state->create(target->address, body, "");
            // The project's first document makes the server hold it, with
            // its (empty) media index.
            if (made.status == 200) host->open_media_index(std::get<0>(target->address));
            return made;
        }
        if (request.method == "POST" && target->action == "commits") return state->commit(target->address, body);
        if (request.method == "POST" && target->action == "recreations") {
            if (!body.is_object() || !body.contains("replaces_document_id") ||
                !body["replaces_document_id"].is_string()) {
                return sync_refusal(422, "replaces_document_id is required");
            }
            return state->create(target->address, body, body["replaces_document_id"].get<std::string>());
        }
        if (request.method == "POST" && target->action == "recreation-verifications") {
            auto found = state->documents.find(target->address);
            if (found == state->documents.end() || !body.is_object() ||
                found->second.record["document_id"] != body.value("document_id", nlohmann::json()) ||
                found->second.record.value("replaces_document_id", nlohmann::json()) !=
                    body.value("replaces_document_id", nlohmann::json())) {
                return sync_refusal(404, "no such recreation");
            }
            nlohmann::json answer = state->shown(target->address, found->second, false);
            answer.erase("created_order");
            answer.erase("replaces_document_id");
            return json_reply(200, answer);
        }
        if (request.method == "DELETE" && target->action.empty()) return state->remove(target->address, body);
        return sync_refusal(404, "no such route");
    };

    constexpr std::string_view kDocuments = "/v0/collab/projects/{}/documents";
    server.add_route("GET", std::string(kDocuments), [state, refusal](const HttpRequest& request) -> HttpReply {
        if (auto refused_now = refusal(request)) return *refused_now;
        const auto kind = request.query_param("kind");
        if (!kind || kind->empty()) return sync_refusal(422, "kind is required");
        std::lock_guard lock(state->mutex);
        return state->list(project_of(request.path), *kind);
    });
    for (const std::string tail : {"/{}", "/{}/{}", "/{}/{}/{}"}) {
        for (const char* method : {"GET", "POST", "DELETE"}) {
            server.add_route(method, std::string(kDocuments) + tail, serve);
        }
    }
    // The personal bundle: the settings and every workspace of the project
    // named exactly as the path writes it; 404 without settings.
    server.add_route("GET", "/v0/projects/{}/synced", [state, host](const HttpRequest& request) -> HttpReply {
        const auto account = host->account_of(request);
        if (!account) return sync_refusal(401, "not signed in");
        constexpr std::string_view kPrefix = "/v0/projects/";
        std::string_view rest = std::string_view(request.path).substr(kPrefix.size());
        const std::string project(rest.substr(0, rest.find('/')));
        const auto held = host->project(project);
        if (held && held->owner_user_id != *account) return sync_refusal(403, "not your project");
        std::lock_guard lock(state->mutex);
        const Address settings_address{project, "project-settings", ""};
        auto settings = state->documents.find(settings_address);
        if (settings == state->documents.end()) return sync_refusal(404, "project not synced");
        nlohmann::json shown = state->shown(settings_address, settings->second, false);
        shown.erase("created_order");
        return json_reply(200, {{"project_id", project},
                                {"settings", shown},
                                {"workspaces", nlohmann::json::parse(state->list(project, "canvas-workspace").body)}});
    });
    return documents;
}

void StandInSyncDocuments::check_hashes_with(std::function<std::string(const nlohmann::json&)> hash) {
    std::lock_guard lock(state_->mutex);
    state_->hash = std::move(hash);
}

void StandInSyncDocuments::put(const std::string& project_id, const std::string& kind,
                               const std::optional<std::string>& key, nlohmann::json document) {
    std::lock_guard lock(state_->mutex);
    StoredDocument stored;
    stored.record = std::move(document);
    if (!stored.record.contains("committed_at")) stored.record["committed_at"] = state_->next_time();
    stored.record["created_order"] = state_->next_time();
    state_->documents[{project_id, kind, key.value_or("")}] = std::move(stored);
}

nlohmann::json StandInSyncDocuments::document(const std::string& project_id, const std::string& kind,
                                              const std::optional<std::string>& key) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->documents.find({project_id, kind, key.value_or("")});
    if (found == state_->documents.end()) return nullptr;
    nlohmann::json out = found->second.record;
    out.erase("created_order");
    return out;
}

nlohmann::json StandInSyncDocuments::applied_commits() const {
    std::lock_guard lock(state_->mutex);
    return state_->applied;
}

}  // namespace tavik::test
