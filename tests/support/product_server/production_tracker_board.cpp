#include "support/product_server/production_tracker_board.hpp"

#include <algorithm>
#include <cstdint>

namespace tavik::test::production_tracker {

namespace {

CommitAnswer tracker_refusal(int status, std::string code) {
    return {status, nlohmann::json{{"code", code}, {"detail", code}}};
}

nlohmann::json* tracker_find(nlohmann::json& state, const char* collection, const char* id_member,
                             const nlohmann::json& id) {
    auto list = state.find(collection);
    if (list == state.end() || !list->is_array()) return nullptr;
    for (auto& entry : *list) {
        if (entry.is_object() && entry.value(id_member, nlohmann::json()) == id) return &entry;
    }
    return nullptr;
}

std::uint64_t tracker_field_revision(const nlohmann::json& entity, const std::string& field) {
    const auto& revisions = entity.at("field_revisions");
    if (revisions.contains(field)) return revisions.at(field).get<std::uint64_t>();
    return entity.at("entity_revision").get<std::uint64_t>();
}

// Applies one operation to `state` at board revision `next`; an error answer
// when it cannot go through.
std::optional<CommitAnswer> tracker_apply(nlohmann::json& state, const nlohmann::json& op, const std::string& user,
                                          const std::string& now, std::uint64_t next) {
    const std::string kind = op.value("kind", "");
    if (kind == "shot.create") {
        nlohmann::json shot = op.at("shot");
        if (tracker_find(state, "shots", "shot_id", shot.at("shot_id"))) return tracker_refusal(409, "shot_exists");
        nlohmann::json revisions = nlohmann::json::object();
        for (const auto& [name, value] : shot.items()) {
            static_cast<void>(value);
            if (name != "shot_id") revisions[name] = 1;
        }
        shot["entity_revision"] = 1;
        shot["field_revisions"] = revisions;
        shot["created_by_user_id"] = user;
        shot["created_at"] = now;
        shot["updated_at"] = now;
        state["shots"].push_back(std::move(shot));
        return std::nullopt;
    }
    if (kind == "shot.update") {
        nlohmann::json* shot = tracker_find(state, "shots", "shot_id", op.at("shot_id"));
        if (shot == nullptr) return tracker_refusal(404, "shot_not_found");
        const nlohmann::json expectations = op.value("expected_field_revisions", nlohmann::json::object());
        for (const auto& [field, expected] : expectations.items()) {
            if (tracker_field_revision(*shot, field) != expected.get<std::uint64_t>()) {
                return tracker_refusal(409, "field_revision_conflict");
            }
        }
        const std::uint64_t revision = (*shot)["entity_revision"].get<std::uint64_t>() + 1;
        for (const auto& [field, value] : op.at("patch").items()) {
            (*shot)[field] = value;
            (*shot)["field_revisions"][field] = revision;
        }
        (*shot)["entity_revision"] = revision;
        (*shot)["updated_at"] = now;
        static_cast<void>(next);
        return std::nullopt;
    }
    if (kind == "shot.purge") {
        nlohmann::json* shot = tracker_find(state, "shots", "shot_id", op.at("shot_id"));
        if (shot == nullptr) return tracker_refusal(404, "shot_not_found");
        if (tracker_field_revision(*shot, "trashed_at") != op.at("expected_trashed_at_revision").get<std::uint64_t>()) {
            return tracker_refusal(409, "trashed_at_revision_conflict");
        }
        // The server purges what hangs off the shot with it, so its board
        // stays whole: tasks, versions, notes, and playlist and delivery
        // items of those versions.
        const nlohmann::json shot_id = op.at("shot_id");
        std::set<std::string> versions_gone;
        for (const auto& version : state["versions"]) {
            if (version.value("shot_id", nlohmann::json()) == shot_id) versions_gone.insert(version["version_id"]);
        }
        const auto drop = [&](nlohmann::json& list, const auto& gone) {
            if (!list.is_array()) return;
            for (auto it = list.begin(); it != list.end();) it = gone(*it) ? list.erase(it) : it + 1;
        };
        const auto of_shot = [&](const nlohmann::json& entry) { return entry.value("shot_id", nlohmann::json()) == shot_id; };
        const auto of_gone_version = [&](const nlohmann::json& entry) {
            const auto version = entry.value("version_id", nlohmann::json());
            return version.is_string() && versions_gone.contains(version.get<std::string>());
        };
        drop(state["shots"], of_shot);
        drop(state["tasks"], of_shot);
        drop(state["versions"], of_shot);
        drop(state["notes"], [&](const nlohmann::json& note) { return of_shot(note) || of_gone_version(note); });
        for (const char* owner : {"playlists", "delivery_packages"}) {
            if (!state[owner].is_array()) continue;
            for (auto& entry : state[owner]) drop(entry["items"], of_gone_version);
        }
        return std::nullopt;
    }
    if (kind == "note.resolve") {
        nlohmann::json* note = tracker_find(state, "notes", "note_id", op.at("note_id"));
        if (note == nullptr) return tracker_refusal(404, "note_not_found");
        if ((*note)["status_revision"] != op.at("expected_status_revision")) {
            return tracker_refusal(409, "status_revision_conflict");
        }
        (*note)["status"] = "resolved";
        (*note)["status_revision"] = (*note)["status_revision"].get<std::uint64_t>() + 1;
        (*note)["resolved_by_user_id"] = user;
        (*note)["resolved_at"] = now;
        return std::nullopt;
    }
    if (kind == "note.create") {
        nlohmann::json note = op.at("note");
        if (tracker_find(state, "notes", "note_id", note.at("note_id"))) return tracker_refusal(409, "note_exists");
        if (!tracker_find(state, "shots", "shot_id", note.at("shot_id"))) return tracker_refusal(404, "shot_not_found");
        // A note on a result belongs to that result's task, as the server files it.
        if (note.value("version_id", nlohmann::json()).is_string() && note.value("task_id", nlohmann::json()).is_null()) {
            if (const auto* version = tracker_find(state, "versions", "version_id", note.at("version_id"))) {
                note["task_id"] = version->value("task_id", nlohmann::json());
            }
        }
        note["status"] = "open";
        note["status_revision"] = 1;
        note["body_revision"] = 1;
        note["author_user_id"] = user;
        note["created_at"] = now;
        note["resolved_by_user_id"] = nullptr;
        note["resolved_at"] = nullptr;
        state["notes"].push_back(std::move(note));
        return std::nullopt;
    }
    if (kind == "note.update" || kind == "note.delete" || kind == "note.reaction.set") {
        nlohmann::json* note = tracker_find(state, "notes", "note_id", op.at("note_id"));
        if (note == nullptr) return tracker_refusal(404, "note_not_found");
        if (op.contains("expected_body_revision") && (*note)["body_revision"] != op.at("expected_body_revision")) {
            return tracker_refusal(409, "body_revision_conflict");
        }
        if (op.contains("expected_status_revision") &&
            (*note)["status_revision"] != op.at("expected_status_revision")) {
            return tracker_refusal(409, "status_revision_conflict");
        }
        if (kind == "note.delete") {
            state["notes"].erase(std::remove_if(state["notes"].begin(), state["notes"].end(),
                                                [&](const nlohmann::json& n) { return &n == note; }),
                                 state["notes"].end());
            return std::nullopt;
        }
        if (kind == "note.update") {
            (*note)["body"] = op.at("body");
            (*note)["body_revision"] = (*note)["body_revision"].get<std::uint64_t>() + 1;
            for (const char* list : {"attachment_published_file_ids", "mention_user_ids"}) {
                if (op.contains(list)) (*note)[list] = op.at(list);
            }
            return std::nullopt;
        }
        nlohmann::json& reactions = (*note)["reactions"];
        if (!reactions.is_array()) reactions = nlohmann::json::array();
        const std::string emoji = op.at("emoji");
        nlohmann::json* found = nullptr;
        for (auto& reaction : reactions) {
            if (reaction.at("emoji") == emoji) found = &reaction;
        }
        if (found == nullptr) {
            reactions.push_back(nlohmann::json{{"emoji", emoji}, {"user_ids", nlohmann::json::array()}});
            found = &reactions.back();
        }
        auto& users = (*found)["user_ids"];
        users.erase(std::remove(users.begin(), users.end(), nlohmann::json(user)), users.end());
        if (op.at("active").get<bool>()) users.push_back(user);
        if (users.empty()) {
            reactions.erase(std::remove_if(reactions.begin(), reactions.end(),
                                           [](const nlohmann::json& r) { return r.at("user_ids").empty(); }),
                            reactions.end());
        }
        return std::nullopt;
    }
    if (kind == "version.create") {
        nlohmann::json version = op.at("version");
        if (tracker_find(state, "versions", "version_id", version.at("version_id"))) {
            return tracker_refusal(409, "version_exists");
        }
        if (!tracker_find(state, "shots", "shot_id", version.at("shot_id"))) return tracker_refusal(404, "shot_not_found");
        version["review_status"] = "pending";
        version["review_status_revision"] = 1;
        version["created_by_user_id"] = user;
        version["created_at"] = now;
        version["reviewed_by_user_id"] = nullptr;
        version["reviewed_at"] = nullptr;
        state["versions"].push_back(std::move(version));
        return std::nullopt;
    }
    return tracker_refusal(400, "unsupported_operation");
}

}  // namespace

CommitAnswer TrackerBoard::commit(const nlohmann::json& body, const std::string& user) {
    const std::string commit_id = body.value("commit_id", "");
    if (commit_ids.contains(commit_id)) return tracker_refusal(409, "commit_id_conflict");
    nlohmann::json operations = nlohmann::json::array();
    if (body.contains("operations")) {
        operations = body.at("operations");
    } else if (body.contains("operation")) {
        operations.push_back(body.at("operation"));
    }
    nlohmann::json state = snapshot.at("state");
    const std::uint64_t next = snapshot.at("revision").get<std::uint64_t>() + 1;
    for (const auto& op : operations) {
        if (auto refused = tracker_apply(state, op, user, now, next)) return *refused;
    }
    snapshot["state"] = std::move(state);
    snapshot["revision"] = next;
    commit_ids.insert(commit_id);
    return {200, nlohmann::json{{"revision", next}, {"applied", true}, {"rebased", false}, {"snapshot", snapshot}}};
}

}  // namespace tavik::test::production_tracker
