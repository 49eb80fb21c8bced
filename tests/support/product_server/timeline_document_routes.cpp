#include "support/product_server/timeline_document_routes.hpp"

#include <charconv>
#include <cstdio>
#include <system_error>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "support/product_server/stand_in.hpp"

namespace tavik::test {

namespace {

HttpReply timeline_refusal(int status, std::string_view detail) { return json_reply(status, {{"detail", detail}}); }

std::string timeline_project_of(std::string_view path) {
    constexpr std::string_view kPrefix = "/v0/collab/projects/";
    std::string_view rest = path.substr(kPrefix.size());
    return std::string(rest.substr(0, rest.find('/')));
}

bool timeline_is_revision(const nlohmann::json& value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<long long>() >= 0);
}

struct TimelineStored {
    nlohmann::json record;  // document_id, revision, schema_version, state, content_hash, committed_at, saved_at
    nlohmann::json operations = nlohmann::json::array();
    std::map<std::string, std::uint64_t> commits;  // commit id → the revision it made
    std::map<std::string, std::uint64_t> clocks;   // sequence id → revision
    nlohmann::json received = nlohmann::json::array();
    nlohmann::json accepted = nlohmann::json::array();
};

}  // namespace

struct StandInTimelineDocuments::State {
    mutable std::mutex mutex;
    std::map<std::string, TimelineStored> documents;
    std::function<std::string(const nlohmann::json&)> hash;
    std::optional<std::string> schema;
    int clock = 0;

    std::string next_time() {
        const int now = ++clock;
        char text[48];
        std::snprintf(text, sizeof text, "2026-12-03T10:%02d:%02d.000000+00:00", (now / 60) % 60, now % 60);
        return text;
    }
    bool hash_fits(const nlohmann::json& state, const nlohmann::json& sent) const {
        if (!sent.is_string()) return false;
        return !hash || hash(state) == sent.get<std::string>();
    }
    static nlohmann::json shown(const std::string& project, const TimelineStored& stored) {
        nlohmann::json out = stored.record;
        out["project_id"] = project;
        return out;
    }

    HttpReply create(const std::string& project, const nlohmann::json& body) {
        if (!body.is_object() || !body.contains("document_id") || !body["document_id"].is_string() ||
            !body.contains("initial_state") || !body.contains("schema_version")) {
            return timeline_refusal(422, "document_id, schema_version and initial_state are required");
        }
        if (!hash_fits(body["initial_state"], body.value("content_hash", nlohmann::json()))) {
            return timeline_refusal(422, "content_hash does not match initial_state");
        }
        if (documents.contains(project)) return timeline_refusal(409, "document exists");
        TimelineStored stored;
        stored.record = {{"document_id", body["document_id"]},
                         {"revision", 0},
                         {"schema_version", body["schema_version"]},
                         {"state", body["initial_state"]},
                         {"content_hash", body["content_hash"]},
                         {"committed_at", next_time()}};
        documents[project] = std::move(stored);
        return json_reply(200, shown(project, documents[project]));
    }

    HttpReply head(const std::string& project) const {
        auto found = documents.find(project);
        if (found == documents.end()) return timeline_refusal(404, "document not found");
        const nlohmann::json& record = found->second.record;
        nlohmann::json out = {{"revision", record["revision"]}, {"content_hash", record["content_hash"]}};
        if (record.contains("committed_at")) out["committed_at"] = record["committed_at"];
        if (record.contains("saved_at")) out["saved_at"] = record["saved_at"];
        return json_reply(200, out);
    }

    HttpReply operations_after(const std::string& project, std::optional<std::string> after_text) const {
        auto found = documents.find(project);
        if (found == documents.end()) return timeline_refusal(404, "document not found");
        std::uint64_t after = 0;
        const auto parsed = after_text ? std::from_chars(after_text->data(), after_text->data() + after_text->size(), after)
                                       : std::from_chars_result{nullptr, std::errc::invalid_argument};
        if (parsed.ec != std::errc() || parsed.ptr != after_text->data() + after_text->size()) {
            return timeline_refusal(422, "after_revision is required");
        }
        nlohmann::json out = nlohmann::json::array();
        for (const auto& operation : found->second.operations) {
            if (operation["revision"].get<std::uint64_t>() > after) out.push_back(operation);
        }
        return json_reply(200, out);
    }

    HttpReply clocks(const std::string& project) const {
        auto found = documents.find(project);
        if (found == documents.end()) return timeline_refusal(404, "document not found");
        nlohmann::json sequences = nlohmann::json::object();
        for (const auto& [id, revision] : found->second.clocks) sequences[id] = revision;
        return json_reply(200, {{"revision", found->second.record["revision"]}, {"sequences", sequences}});
    }

    HttpReply bootstrap(const std::string& project, const nlohmann::json& body) {
        auto found = documents.find(project);
        if (found == documents.end()) return timeline_refusal(404, "document not found");
        if (!body.is_object() || !body.contains("normalized_state") || !body.contains("expected_revision") ||
            !timeline_is_revision(body["expected_revision"])) {
            return timeline_refusal(422, "expected_revision and normalized_state are required");
        }
        if (!hash_fits(body["normalized_state"], body.value("content_hash", nlohmann::json()))) {
            return timeline_refusal(422, "content_hash does not match normalized_state");
        }
        nlohmann::json& record = found->second.record;
        const auto revision = record["revision"].get<std::uint64_t>();
        if (body["expected_revision"].get<std::uint64_t>() != revision) {
            return timeline_refusal(409, "revision conflict");
        }
        record["revision"] = revision + 1;
        record["state"] = body["normalized_state"];
        record["content_hash"] = body["content_hash"];
        record["committed_at"] = next_time();
        return json_reply(200, shown(project, found->second));
    }

    HttpReply commit(const std::string& project, const nlohmann::json& body) {
        auto found = documents.find(project);
        if (found == documents.end()) return timeline_refusal(404, "document not found");
        TimelineStored& stored = found->second;
        stored.received.push_back(body);
        if (!body.is_object() || !body.contains("commit_id") || !body["commit_id"].is_string() ||
            !body.contains("expected_revision") || !timeline_is_revision(body["expected_revision"]) ||
            !body.contains("operations") || !body["operations"].is_array() || body["operations"].empty() ||
            !body.contains("content_hash") || !body["content_hash"].is_string()) {
            return timeline_refusal(422, "commit_id, expected_revision, content_hash and operations are required");
        }
        const std::string commit_id = body["commit_id"].get<std::string>();
        if (auto seen = stored.commits.find(commit_id); seen != stored.commits.end()) {
            return json_reply(200, {{"applied", false}, {"revision", seen->second}});
        }
        const nlohmann::json& transaction = body["operations"][0];
        const nlohmann::json payload = transaction.value("payload", nlohmann::json::object());
        if (schema && payload.value("operation_schema", nlohmann::json()) != *schema) {
            return timeline_refusal(422, "operation_schema is not this server's");
        }
        const auto revision = stored.record["revision"].get<std::uint64_t>();
        if (body["expected_revision"].get<std::uint64_t>() != revision) {
            return timeline_refusal(409, "revision conflict");
        }
        nlohmann::json next;
        if (body.contains("snapshot")) {
            next = body["snapshot"];
        } else {
            if (payload.value("base_hash", nlohmann::json()) != stored.record["content_hash"] ||
                !payload.contains("patch") || !payload["patch"].is_array()) {
                return timeline_refusal(409, "project_document_patch_base_conflict");
            }
            try {
                next = stored.record["state"].patch(payload["patch"]);
            } catch (const nlohmann::json::exception&) {
                return timeline_refusal(409, "project_document_patch_base_conflict");
            }
        }
        if (!hash_fits(next, body["content_hash"])) return timeline_refusal(422, "content_hash does not match");
        const std::uint64_t made = revision + 1;
        stored.record["revision"] = made;
        stored.record["state"] = std::move(next);
        stored.record["content_hash"] = body["content_hash"];
        stored.record["committed_at"] = next_time();
        if (payload.contains("saved_at") && payload["saved_at"].is_string()) {
            stored.record["saved_at"] = payload["saved_at"];
        } else {
            stored.record.erase("saved_at");
        }
        for (nlohmann::json operation : body["operations"]) {
            operation["revision"] = made;
            stored.operations.push_back(std::move(operation));
        }
        if (payload.contains("sequence_revisions") && payload["sequence_revisions"].is_object()) {
            for (const auto& [id, clock] : payload["sequence_revisions"].items()) stored.clocks[id] = made;
        }
        stored.commits[commit_id] = made;
        stored.accepted.push_back({{"commit_id", commit_id}, {"revision", made}});
        return json_reply(200, {{"applied", true}, {"revision", made}});
    }
};

std::shared_ptr<StandInTimelineDocuments> StandInTimelineDocuments::install(ProductServerStandIn& server) {
    auto documents = std::make_shared<StandInTimelineDocuments>();
    documents->state_ = std::make_shared<State>();
    auto state = documents->state_;
    ProductServerStandIn* host = &server;

    auto refusal = [host](const HttpRequest& request) -> std::optional<HttpReply> {
        const auto account = host->account_of(request);
        if (!account) return timeline_refusal(401, "not signed in");
        const auto project = host->project(timeline_project_of(request.path));
        if (project && project->owner_user_id != *account) return timeline_refusal(403, "not your project");
        return std::nullopt;
    };
    using Action = std::function<HttpReply(State&, const std::string&, const HttpRequest&)>;
    auto route = [&server, state, refusal](const char* method, const std::string& path, Action action) {
        server.add_route(method, path, [state, refusal, action](const HttpRequest& request) -> HttpReply {
            if (auto refused_now = refusal(request)) return *refused_now;
            std::lock_guard lock(state->mutex);
            return action(*state, timeline_project_of(request.path), request);
        });
    };
    const std::string base = "/v0/collab/projects/{}/documents/timeline";
    route("GET", base, [](State& s, const std::string& project, const HttpRequest&) {
        auto found = s.documents.find(project);
        if (found == s.documents.end()) return timeline_refusal(404, "document not found");
        return json_reply(200, State::shown(project, found->second));
    });
    route("POST", base, [](State& s, const std::string& project, const HttpRequest& request) {
        return s.create(project, nlohmann::json::parse(request.body, nullptr, false));
    });
    route("GET", base + "/head",
          [](State& s, const std::string& project, const HttpRequest&) { return s.head(project); });
    route("GET", base + "/operations", [](State& s, const std::string& project, const HttpRequest& request) {
        return s.operations_after(project, request.query_param("after_revision"));
    });
    route("GET", base + "/sequence-revisions",
          [](State& s, const std::string& project, const HttpRequest&) { return s.clocks(project); });
    route("POST", base + "/bootstrap", [](State& s, const std::string& project, const HttpRequest& request) {
        return s.bootstrap(project, nlohmann::json::parse(request.body, nullptr, false));
    });
    route("POST", base + "/commits", [](State& s, const std::string& project, const HttpRequest& request) {
        return s.commit(project, nlohmann::json::parse(request.body, nullptr, false));
    });
    return documents;
}

void StandInTimelineDocuments::check_hashes_with(std::function<std::string(const nlohmann::json&)> hash) {
    std::lock_guard lock(state_->mutex);
    state_->hash = std::move(hash);
}

void StandInTimelineDocuments::require_operation_schema(std::optional<std::string> schema_hash) {
    std::lock_guard lock(state_->mutex);
    state_->schema = std::move(schema_hash);
}

void StandInTimelineDocuments::put(const std::string& project_id, nlohmann::json document) {
    std::lock_guard lock(state_->mutex);
    TimelineStored stored;
    stored.record = std::move(document);
    stored.record.erase("project_id");
    if (!stored.record.contains("committed_at")) stored.record["committed_at"] = state_->next_time();
    state_->documents[project_id] = std::move(stored);
}

nlohmann::json StandInTimelineDocuments::document(const std::string& project_id) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->documents.find(project_id);
    if (found == state_->documents.end()) return nullptr;
    return State::shown(project_id, found->second);
}

nlohmann::json StandInTimelineDocuments::operations(const std::string& project_id) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->documents.find(project_id);
    return found == state_->documents.end() ? nlohmann::json::array() : found->second.operations;
}

nlohmann::json StandInTimelineDocuments::received_commits(const std::string& project_id) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->documents.find(project_id);
    return found == state_->documents.end() ? nlohmann::json::array() : found->second.received;
}

nlohmann::json StandInTimelineDocuments::accepted_commits(const std::string& project_id) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->documents.find(project_id);
    return found == state_->documents.end() ? nlohmann::json::array() : found->second.accepted;
}

std::pair<int, nlohmann::json> StandInTimelineDocuments::commit(const std::string& project_id,
                                                                const nlohmann::json& body) {
    std::lock_guard lock(state_->mutex);
    HttpReply reply = state_->commit(project_id, body);
    return {reply.status, nlohmann::json::parse(reply.body, nullptr, false)};
}

}  // namespace tavik::test
