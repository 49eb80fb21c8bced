// The rebase of a waiting edit over a newer server board, and the follow
// step that keeps later waiting edits in step with one that went up.

#include <array>
#include <utility>

#include "commands/project_production_ops.hpp"
#include "tavik-production-contract/models/document.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project_production_ops {

namespace {

using nlohmann::json;

const json* rb_member(const json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

const json* rb_entry(const json& board, std::string_view name, std::string_view id_member, const json& id) {
    const json* list = rb_member(board, name);
    if (list == nullptr || !list->is_array()) return nullptr;
    for (const json& entry : *list) {
        const json* entry_id = rb_member(entry, id_member);
        if (entry_id != nullptr && *entry_id == id) return &entry;
    }
    return nullptr;
}

// The entity an operation names, or nullptr when it is gone from the board.
const json* rb_named(const json& board, std::string_view name, std::string_view id_member, const json& operation) {
    const json* id = rb_member(operation, id_member);
    return id == nullptr ? nullptr : rb_entry(board, name, id_member, *id);
}

// True only for a board time that parses and lies before the edit was kept:
// a time that cannot be read never counts as earlier.
bool rb_earlier(const json* time, tavik::json::UtcDateTime saved_at) {
    if (time == nullptr || !time->is_string()) return false;
    std::string why;
    const auto parsed = tavik::json::detail::parse_rfc3339(time->get_ref<const std::string&>(), why);
    return parsed && *parsed < saved_at;
}

// A field's current revision: its "field_revisions" entry, else the
// entity's revision, else nullptr.
const json* rb_field_revision(const json& entity, std::string_view field) {
    if (const json* revisions = rb_member(entity, "field_revisions")) {
        if (const json* revision = rb_member(*revisions, field)) return revision;
    }
    return rb_member(entity, "entity_revision");
}

std::string rb_uuid() { return utils::Uuid::v4().to_string(); }

struct UpdateKind {
    std::string_view kind;
    std::string_view collection;
    std::string_view id_member;
};

constexpr std::array<UpdateKind, 3> kPatchKinds{{
    {"shot.update", "shots", "shot_id"},
    {"task.update", "tasks", "task_id"},
    {"playlist.update", "playlists", "playlist_id"},
}};

enum class Verdict { kept, dropped_with_message, dropped_silently };

struct Judged {
    Verdict verdict = Verdict::kept;
    std::string message;
};

Judged rb_gone(std::string_view kind) {
    return {Verdict::dropped_with_message, std::string(kind) + ": what it changed is gone from the board"};
}

Judged rb_judge_patch(json& operation, const json& entity, tavik::json::UtcDateTime saved_at) {
    const json zero = 0;
    const json* entity_revision = rb_member(entity, "entity_revision");
    const json& fallback = entity_revision != nullptr ? *entity_revision : zero;
    const bool changed_after = !rb_earlier(rb_member(entity, "updated_at"), saved_at);
    json expected = json::object();
    if (auto it = operation.find("expected_field_revisions"); it != operation.end()) {
        if (it->is_object()) expected = std::move(*it);
        operation.erase(it);
    }
    const json* field_revisions = rb_member(entity, "field_revisions");
    json kept = json::object();
    json* patch = &operation["patch"];
    for (auto& [field, revision] : expected.items()) {
        const json* listed = field_revisions == nullptr ? nullptr : rb_member(*field_revisions, field);
        const json& current = listed != nullptr ? *listed : fallback;
        if (current == revision) {
            kept[field] = std::move(revision);
        } else if (changed_after) {
            // A teammate changed the field after this edit was made: theirs stands.
            if (patch->is_object()) patch->erase(field);
        } else {
            kept[field] = current;
        }
    }
    if (!patch->is_object() || patch->empty()) return {Verdict::dropped_silently, {}};
    operation["expected_field_revisions"] = std::move(kept);
    return {};
}

Judged rb_judge(json& operation, const json& board, tavik::json::UtcDateTime saved_at) {
    const json* kind_value = rb_member(operation, "kind");
    if (kind_value == nullptr || !kind_value->is_string()) return {};
    const std::string kind = kind_value->get<std::string>();

    if (kind == "shot.purge") {
        const json* shot = rb_named(board, "shots", "shot_id", operation);
        if (shot == nullptr) return rb_gone(kind);
        const json* trashed_at = rb_member(*shot, "trashed_at");
        if (trashed_at != nullptr && !trashed_at->is_null()) {
            const json* revision = rb_field_revision(*shot, "trashed_at");
            operation["expected_trashed_at_revision"] = revision != nullptr ? *revision : json(1);
            return {};
        }
        if (rb_earlier(rb_member(*shot, "updated_at"), saved_at)) {
            return {Verdict::dropped_with_message, "shot.purge: a teammate restored the card; it stays on the board"};
        }
        return {Verdict::dropped_silently, {}};
    }
    for (const UpdateKind& update : kPatchKinds) {
        if (kind != update.kind) continue;
        const json* entity = rb_named(board, update.collection, update.id_member, operation);
        if (entity == nullptr) return rb_gone(kind);
        return rb_judge_patch(operation, *entity, saved_at);
    }
    if (kind == "note.update" || kind == "note.delete" || kind == "note.resolve") {
        const json* note = rb_named(board, "notes", "note_id", operation);
        if (note == nullptr) return rb_gone(kind);
        const json* status = rb_member(*note, "status");
        if (kind == "note.resolve" && status != nullptr && *status == "resolved") return {Verdict::dropped_silently, {}};
        for (const auto& [expected, current] : std::array<std::pair<std::string_view, std::string_view>, 2>{
                 {{"expected_body_revision", "body_revision"}, {"expected_status_revision", "status_revision"}}}) {
            if (!operation.contains(expected)) continue;
            const json* revision = rb_member(*note, current);
            operation[std::string(expected)] = revision != nullptr ? *revision : json(1);
        }
        return {};
    }
    if (kind == "version.review") {
        const json* version = rb_named(board, "versions", "version_id", operation);
        if (version == nullptr) return rb_gone(kind);
        const json* reviewed_at = rb_member(*version, "reviewed_at");
        if (reviewed_at == nullptr || reviewed_at->is_null() || rb_earlier(reviewed_at, saved_at)) {
            const json* revision = rb_member(*version, "review_status_revision");
            operation["expected_review_status_revision"] = revision != nullptr ? *revision : json(0);
            return {};
        }
        return {Verdict::dropped_silently, {}};
    }
    if (kind == "vocabulary.update") {
        const json* list = rb_member(operation, "list");
        const std::string name = list != nullptr && list->is_string() ? list->get<std::string>() : "vocabulary";
        return {Verdict::dropped_with_message, "vocabulary.update: a teammate changed the " + name + " list first"};
    }
    if (kind == "delivery_package.create") {
        return {Verdict::dropped_with_message, "delivery_package.create: the playlist changed before the package went up"};
    }
    return {};
}

// A later operation's collection and id member, for the follow step.
struct FollowKind {
    std::string_view kind;
    std::string_view collection;
    std::string_view id_member;
};

constexpr std::array<FollowKind, 8> kFollowKinds{{
    {"shot.purge", "shots", "shot_id"},
    {"shot.update", "shots", "shot_id"},
    {"task.update", "tasks", "task_id"},
    {"note.update", "notes", "note_id"},
    {"note.delete", "notes", "note_id"},
    {"note.resolve", "notes", "note_id"},
    {"version.review", "versions", "version_id"},
    {"playlist.update", "playlists", "playlist_id"},
}};

struct FollowTarget {
    std::string collection;
    json id;
    std::string field;  // "*": the whole entity
};

constexpr std::array<std::array<std::string_view, 4>, 5> kFollowCreates{{
    {"shot.create", "shot", "shots", "shot_id"},
    {"task.create", "task", "tasks", "task_id"},
    {"note.create", "note", "notes", "note_id"},
    {"version.create", "version", "versions", "version_id"},
    {"playlist.create", "playlist", "playlists", "playlist_id"},
}};

void rb_targets_of(const json& operation, std::vector<FollowTarget>& targets) {
    const json* kind_value = rb_member(operation, "kind");
    if (kind_value == nullptr || !kind_value->is_string()) return;
    const std::string& kind = kind_value->get_ref<const std::string&>();
    for (const auto& [create_kind, entity_member, name, id_member] : kFollowCreates) {
        if (kind != create_kind) continue;
        const json* entity = rb_member(operation, entity_member);
        const json* id = entity == nullptr ? nullptr : rb_member(*entity, id_member);
        if (id != nullptr) targets.push_back({std::string(name), *id, "*"});
        return;
    }
    if (kind == "vocabulary.update") {
        targets.push_back({"vocabulary", nullptr, "*"});
        return;
    }
    for (const auto& [one_kind, name, id_member, field] : std::array<std::array<std::string_view, 4>, 3>{{
             {"note.update", "notes", "note_id", "body"},
             {"note.resolve", "notes", "note_id", "status"},
             {"version.review", "versions", "version_id", "review_status"},
         }}) {
        if (kind != one_kind) continue;
        if (const json* id = rb_member(operation, id_member)) targets.push_back({std::string(name), *id, std::string(field)});
        return;
    }
    for (const UpdateKind& update : kPatchKinds) {
        if (kind != update.kind) continue;
        const json* id = rb_member(operation, update.id_member);
        const json* patch = rb_member(operation, "patch");
        if (id == nullptr || patch == nullptr || !patch->is_object()) return;
        for (const auto& [field, value] : patch->items()) targets.push_back({std::string(update.collection), *id, field});
        return;
    }
}

template <class Visit>
void rb_each_operation(json& body, Visit&& visit) {
    if (!body.is_object()) return;
    if (auto list = body.find("operations"); list != body.end() && list->is_array()) {
        for (json& operation : *list) visit(operation);
        return;
    }
    if (auto one = body.find("operation"); one != body.end()) visit(*one);
}

void rb_follow_one(json& operation, const std::vector<FollowTarget>& targets, const json& board) {
    const json* kind_value = rb_member(operation, "kind");
    if (kind_value == nullptr || !kind_value->is_string()) return;
    const std::string& kind = kind_value->get_ref<const std::string&>();
    if (kind == "vocabulary.update") {
        const bool touched = std::ranges::any_of(targets, [](const FollowTarget& t) { return t.collection == "vocabulary"; });
        const json* revision = rb_member(board, "vocabulary_revision");
        if (touched && revision != nullptr) operation["expected_vocabulary_revision"] = *revision;
        return;
    }
    const auto it = std::ranges::find(kFollowKinds, kind, &FollowKind::kind);
    if (it == kFollowKinds.end()) return;
    const json* id = rb_member(operation, it->id_member);
    if (id == nullptr) return;
    std::vector<const FollowTarget*> mine;
    for (const FollowTarget& target : targets) {
        if (target.collection == it->collection && target.id == *id) mine.push_back(&target);
    }
    if (mine.empty()) return;
    const auto matches = [&](std::string_view field) {
        return std::ranges::any_of(mine, [&](const FollowTarget* t) { return t->field == "*" || t->field == field; });
    };
    const json* entity = rb_entry(board, it->collection, it->id_member, *id);
    if (entity == nullptr) return;
    if (auto expected = operation.find("expected_field_revisions"); expected != operation.end() && expected->is_object()) {
        for (auto& [field, revision] : expected->items()) {
            if (!matches(field)) continue;
            if (const json* current = rb_field_revision(*entity, field)) revision = *current;
        }
    }
    for (const auto& [expected, field] : std::array<std::pair<std::string_view, std::string_view>, 4>{{
             {"expected_trashed_at_revision", "trashed_at"},
             {"expected_body_revision", "body"},
             {"expected_status_revision", "status"},
             {"expected_review_status_revision", "review_status"},
         }}) {
        if (!operation.contains(expected) || !matches(field)) continue;
        const json* current = field == "trashed_at" ? rb_field_revision(*entity, field)
                              : field == "body"     ? rb_member(*entity, "body_revision")
                              : field == "status"   ? rb_member(*entity, "status_revision")
                                                    : rb_member(*entity, "review_status_revision");
        if (current != nullptr) operation[std::string(expected)] = *current;
    }
}

}  // namespace

RebaseOutcome rebase(const json& body, const production_contract::ProductionDocumentSnapshot& snapshot,
                     tavik::json::UtcDateTime saved_at) {
    RebaseOutcome outcome;
    auto board = tavik::json::to_value(snapshot.state);
    if (!board) {
        outcome.dropped_messages.emplace_back("the board this edit was made on could not be read");
        outcome.refused_body = body;
        return outcome;
    }
    std::vector<json> kept;
    std::vector<json> refused;
    for (json& operation : operations(body)) {
        json judged = operation;
        Judged verdict = rb_judge(judged, *board, saved_at);
        switch (verdict.verdict) {
            case Verdict::kept: kept.push_back(std::move(judged)); break;
            case Verdict::dropped_with_message:
                outcome.dropped_messages.push_back(std::move(verdict.message));
                refused.push_back(std::move(operation));
                break;
            case Verdict::dropped_silently: break;
        }
    }
    // Both body forms are told apart as `operations` tells them apart, so a
    // body with an "operations" array stays a many-operation body.
    const json* many = rb_member(body, "operations");
    const bool single = (many == nullptr || !many->is_array()) && rb_member(body, "operation") != nullptr;
    if (!refused.empty()) {
        json copy = body;
        if (!single && copy.is_object() && copy.contains("operations")) copy["operations"] = std::move(refused);
        outcome.refused_body = std::move(copy);
    }
    if (!kept.empty()) {
        for (json& operation : kept) operation["operation_id"] = rb_uuid();
        json rebased = json::object();
        // The commit's own id goes with it: sent again after a lost answer,
        // the server recognises the commit it already holds by that id.
        const json* commit_id = rb_member(body, "commit_id");
        rebased["commit_id"] = commit_id != nullptr && commit_id->is_string() ? *commit_id : json(rb_uuid());
        rebased["expected_revision"] = snapshot.revision;
        if (single) {
            rebased["operation"] = std::move(kept.front());
        } else {
            rebased["operations"] = std::move(kept);
        }
        outcome.rebased_body = std::move(rebased);
    }
    return outcome;
}

json import_operations(const json& import_body) {
    json operations = json::array();
    const json* rows = rb_member(import_body, "rows");
    if (rows != nullptr && rows->is_array()) {
        for (const json& row : *rows) {
            const json* action = rb_member(row, "action");
            if (action == nullptr || !action->is_string()) continue;
            if (*action == "create") {
                if (const json* shot = rb_member(row, "shot")) {
                    operations.push_back({{"kind", "shot.create"}, {"shot", *shot}});
                }
            } else if (*action == "update") {
                const json* shot_id = rb_member(row, "shot_id");
                const json* patch = rb_member(row, "patch");
                if (shot_id != nullptr && patch != nullptr) {
                    operations.push_back({{"kind", "shot.update"}, {"shot_id", *shot_id}, {"patch", *patch}});
                }
            }
        }
    }
    return json{{"operations", std::move(operations)}};
}

void follow(json& later, const json& committed, const json& board) {
    std::vector<FollowTarget> targets;
    for (const json& operation : operations(committed)) rb_targets_of(operation, targets);
    if (targets.empty()) return;
    rb_each_operation(later, [&](json& operation) { rb_follow_one(operation, targets, board); });
}

}  // namespace tavik::commands::project_production_ops
