#include "commands/project_production_ops.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "tavik-production-contract/models/document.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project_production_ops {

namespace {

using nlohmann::json;

// The member `name` of an object, or nullptr.
const json* ops_member(const json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

json* ops_member_mut(json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

const json* ops_find_entry(const json& board, std::string_view name, std::string_view id_member, const json& id) {
    const json* list = ops_member(board, name);
    if (list == nullptr || !list->is_array()) return nullptr;
    for (const json& entry : *list) {
        const json* entry_id = ops_member(entry, id_member);
        if (entry_id != nullptr && *entry_id == id) return &entry;
    }
    return nullptr;
}

// The entity an operation names through its id member, for change.
json* ops_target(json& board, std::string_view name, std::string_view id_member, const json& operation) {
    const json* id = ops_member(operation, id_member);
    if (id == nullptr) return nullptr;
    return find_mut(board, name, id_member, *id);
}

bool ops_insert(json& board, std::string_view name, json entry) {
    json* list = collection(board, name);
    if (list == nullptr) return false;
    list->push_back(std::move(entry));
    return true;
}

bool ops_remove(json& board, std::string_view name, std::string_view id_member, const json& id) {
    json* list = collection(board, name);
    if (list == nullptr) return false;
    const auto before = list->size();
    auto& items = list->get_ref<json::array_t&>();
    std::erase_if(items, [&](const json& entry) {
        const json* entry_id = ops_member(entry, id_member);
        return entry_id != nullptr && *entry_id == id;
    });
    return list->size() != before;
}

bool ops_patch(json& board, std::string_view name, std::string_view id_member, const json& operation,
               std::string_view at) {
    json* entry = ops_target(board, name, id_member, operation);
    const json* patch = ops_member(operation, "patch");
    if (entry == nullptr || patch == nullptr || !patch->is_object()) return false;
    for (const auto& [key, value] : patch->items()) (*entry)[key] = value;
    if (entry->contains("updated_at")) (*entry)["updated_at"] = at;
    return true;
}

bool ops_react(json& note, const std::string& emoji, bool active, std::string_view user) {
    json& reactions = note["reactions"];
    if (reactions.is_null()) reactions = json::array();
    if (!reactions.is_array()) return false;
    auto& list = reactions.get_ref<json::array_t&>();
    auto found = std::ranges::find_if(list, [&](const json& reaction) {
        const json* e = ops_member(reaction, "emoji");
        return e != nullptr && e->is_string() && e->get_ref<const std::string&>() == emoji;
    });
    if (found == list.end()) {
        if (!active) return true;
        list.push_back(json{{"emoji", emoji}, {"user_ids", json::array()}});
        found = std::prev(list.end());
    }
    json* user_ids = ops_member_mut(*found, "user_ids");
    if (user_ids == nullptr || !user_ids->is_array()) return false;
    auto& ids = user_ids->get_ref<json::array_t&>();
    std::erase_if(ids, [&](const json& id) { return id.is_string() && id.get_ref<const std::string&>() == user; });
    if (active) ids.emplace_back(user);
    if (ids.empty()) list.erase(found);
    return true;
}

bool ops_deliver(json& board, const json& operation, std::string_view user, std::string_view at) {
    const json* package = ops_member(operation, "delivery_package");
    if (package == nullptr) return false;
    const json* playlist_id = ops_member(*package, "playlist_id");
    const json* playlist = playlist_id == nullptr ? nullptr : find(board, *playlist_id);
    const json* ordered = ops_member(*package, "expected_ordered_item_ids");
    if (playlist == nullptr || ordered == nullptr || !ordered->is_array()) return false;
    json items = json::array();
    for (const json& item_id : *ordered) {
        if (const json* item = ops_find_entry(*playlist, "items", "item_id", item_id)) items.push_back(*item);
    }
    json built = json::object();
    for (const auto& [from, to] : std::array<std::pair<std::string_view, std::string_view>, 4>{
             {{"delivery_package_id", "delivery_package_id"},
              {"playlist_id", "playlist_id"},
              {"name", "name"},
              {"expected_playlist_revision", "playlist_revision"}}}) {
        const json* value = ops_member(*package, from);
        if (value == nullptr) return false;
        built[std::string(to)] = *value;
    }
    built["state"] = "prepared";
    built["items"] = std::move(items);
    built["created_by_user_id"] = user;
    built["created_at"] = at;
    return ops_insert(board, "delivery_packages", std::move(built));
}

struct CreateKind {
    std::string_view kind;
    std::string_view entity;      // member of the operation holding the new entity
    std::string_view collection;  // where it is appended
    std::string_view id_member;
};

constexpr std::array<CreateKind, 5> kCreateKinds{{
    {"shot.create", "shot", "shots", "shot_id"},
    {"task.create", "task", "tasks", "task_id"},
    {"version.create", "version", "versions", "version_id"},
    {"note.create", "note", "notes", "note_id"},
    {"playlist.create", "playlist", "playlists", "playlist_id"},
}};

json ops_create_defaults(std::string_view kind, std::string_view user, std::string_view at) {
    if (kind == "shot.create") {
        return json{{"trashed_at", nullptr},
                    {"linked_asset_ids", json::array()},
                    {"creative_asset_links", json::array()},
                    {"sort_key", ""},
                    {"thumbnail_asset_id", nullptr},
                    {"entity_revision", 1},
                    {"field_revisions", json::object()},
                    {"import_provenance", json::array()},
                    {"updated_at", at},
                    {"assignment", json{{"mode", "direct"}, {"assignees", json::array()}}},
                    {"created_by_user_id", user},
                    {"created_at", at}};
    }
    if (kind == "task.create") {
        return json{{"description", ""},        {"entity_revision", 1},      {"field_revisions", json::object()},
                    {"updated_at", at},         {"created_by_user_id", user}, {"created_at", at}};
    }
    if (kind == "version.create") {
        return json{{"review_status", "pending"}, {"review_status_revision", 1}, {"reviewed_by_user_id", nullptr},
                    {"reviewed_at", nullptr},     {"created_by_user_id", user},  {"created_at", at}};
    }
    if (kind == "note.create") {
        return json{{"status", "open"},        {"status_revision", 1},         {"body_revision", 1},
                    {"author_user_id", user},  {"created_at", at},             {"resolved_by_user_id", nullptr},
                    {"resolved_at", nullptr}};
    }
    return json{{"entity_revision", 1},
                {"field_revisions", json::object()},
                {"updated_at", at},
                {"created_by_user_id", user},
                {"created_at", at}};
}

bool ops_create(json& board, const CreateKind& create, const json& operation, std::string_view user,
                std::string_view at) {
    const json* entity = ops_member(operation, create.entity);
    if (entity == nullptr) return false;
    json entry = over(ops_create_defaults(create.kind, user, at), *entity);
    if (create.kind == "shot.create" || create.kind == "playlist.create") {
        entry = numbered(std::move(entry), {create.id_member});
    } else if (create.kind == "task.create") {
        entry = numbered(std::move(entry), {"task_id", "shot_id"});
    }
    return ops_insert(board, create.collection, std::move(entry));
}

// What one operation can touch on the board, saved before it runs so the
// board can be put back: one top-level member, and within a collection
// either its length (appends), one entry (changes) or all of it (removals).
struct OpsRestorePoint {
    std::string member;         // empty: the operation touches nothing
    bool existed = false;
    std::size_t size = 0;
    std::optional<std::size_t> index;
    json saved;                 // the entry, or the whole member
    bool whole = false;

    void restore(json& board) const {
        if (member.empty() || !board.is_object()) return;
        if (!existed) {
            board.erase(member);
            return;
        }
        json& value = board[member];
        if (whole) {
            value = saved;
        } else if (index) {
            if (value.is_array() && *index < value.size()) value[*index] = saved;
        } else if (value.is_array()) {
            auto& items = value.get_ref<json::array_t&>();
            if (items.size() > size) items.resize(size);
        }
    }
};

struct OpsTouch {
    std::string_view kind;
    std::string_view member;
    std::string_view id_member;  // empty: an append or a whole-member change
    bool whole = false;
};

constexpr std::array<OpsTouch, 18> kOpsTouches{{
    {"shot.create", "shots", "", false},
    {"task.create", "tasks", "", false},
    {"version.create", "versions", "", false},
    {"note.create", "notes", "", false},
    {"playlist.create", "playlists", "", false},
    {"delivery_package.create", "delivery_packages", "", false},
    {"shot.update", "shots", "shot_id", false},
    {"task.update", "tasks", "task_id", false},
    {"playlist.update", "playlists", "playlist_id", false},
    {"note.update", "notes", "note_id", false},
    {"note.resolve", "notes", "note_id", false},
    {"note.reaction.set", "notes", "note_id", false},
    {"version.review", "versions", "version_id", false},
    {"shot.purge", "shots", "", true},
    {"note.delete", "notes", "", true},
    {"vocabulary.update", "vocabulary", "", true},
    // Applied by nothing on the device; listed so the table names every kind.
    {"version.update", "", "", false},
    {"version.delete", "", "", false},
}};

OpsRestorePoint ops_restore_point(const json& board, const json& operation) {
    OpsRestorePoint point;
    const json* kind = ops_member(operation, "kind");
    if (kind == nullptr || !kind->is_string() || !board.is_object()) return point;
    const auto touch = std::ranges::find(kOpsTouches, kind->get_ref<const std::string&>(), &OpsTouch::kind);
    if (touch == kOpsTouches.end() || touch->member.empty()) return point;
    point.member = std::string(touch->member);
    const json* value = ops_member(board, touch->member);
    point.existed = value != nullptr;
    if (!point.existed) return point;
    if (touch->whole || !value->is_array()) {
        point.whole = true;
        point.saved = *value;
        return point;
    }
    point.size = value->size();
    if (touch->id_member.empty()) return point;
    const json* id = ops_member(operation, touch->id_member);
    if (id == nullptr) return point;
    for (std::size_t i = 0; i < value->size(); ++i) {
        const json* entry_id = ops_member((*value)[i], touch->id_member);
        if (entry_id != nullptr && *entry_id == *id) {
            point.index = i;
            point.saved = (*value)[i];
            break;
        }
    }
    return point;
}

}  // namespace

bool apply_kept(json& board, const json& operation, std::string_view user, std::string_view at,
                const std::function<bool(const json&)>& keep) {
    const OpsRestorePoint point = ops_restore_point(board, operation);
    if (apply_one(board, operation, user, at) && (!keep || keep(board))) return true;
    point.restore(board);
    return false;
}

bool apply_touched(json& board, const json& operation, std::string_view user, std::string_view at,
                   const std::function<bool(const json&, const Touched&)>& keep) {
    const OpsRestorePoint point = ops_restore_point(board, operation);
    const Touched touched{point.member, point.existed, point.whole, point.size, point.index};
    if (apply_one(board, operation, user, at) && (!keep || keep(board, touched))) return true;
    point.restore(board);
    return false;
}

bool already_created(const json& board, const json& operation) {
    const json* kind_value = ops_member(operation, "kind");
    if (kind_value == nullptr || !kind_value->is_string()) return false;
    const std::string& kind = kind_value->get_ref<const std::string&>();
    std::string_view entity_member;
    std::string_view list;
    std::string_view id_member;
    if (kind == "delivery_package.create") {
        entity_member = "delivery_package";
        list = "delivery_packages";
        id_member = "delivery_package_id";
    } else {
        const auto create = std::ranges::find(kCreateKinds, kind, &CreateKind::kind);
        if (create == kCreateKinds.end()) return false;
        entity_member = create->entity;
        list = create->collection;
        id_member = create->id_member;
    }
    const json* entity = ops_member(operation, entity_member);
    const json* id = entity == nullptr ? nullptr : ops_member(*entity, id_member);
    return id != nullptr && ops_find_entry(board, list, id_member, *id) != nullptr;
}

json* collection(json& board, std::string_view name) {
    if (!board.is_object()) return nullptr;
    auto it = board.find(name);
    if (it == board.end()) it = board.emplace(std::string(name), json::array()).first;
    return it->is_array() ? &*it : nullptr;
}

const json* find(const json& board, const json& id) { return ops_find_entry(board, "playlists", "playlist_id", id); }

json* find_mut(json& board, std::string_view name, std::string_view id_member, const json& id) {
    json* list = collection(board, name);
    if (list == nullptr) return nullptr;
    for (json& entry : *list) {
        const json* entry_id = ops_member(entry, id_member);
        if (entry_id != nullptr && *entry_id == id) return &entry;
    }
    return nullptr;
}

json over(json base, const json& overlay) {
    if (!base.is_object() || !overlay.is_object()) return base;
    for (const auto& [key, value] : overlay.items()) base[key] = value;
    return base;
}

json numbered(json entity, const std::vector<std::string_view>& skip) {
    static constexpr std::array<std::string_view, 6> kBookkeeping{
        "created_at", "updated_at", "entity_revision", "field_revisions", "import_provenance", "created_by_user_id"};
    if (!entity.is_object()) return entity;
    json revisions = json::object();
    for (const auto& [key, value] : entity.items()) {
        if (std::ranges::find(skip, key) != skip.end()) continue;
        if (std::ranges::find(kBookkeeping, key) != kBookkeeping.end()) continue;
        revisions[key] = 1;
    }
    entity["field_revisions"] = std::move(revisions);
    return entity;
}

std::vector<json> operations(const json& body) {
    if (const json* list = ops_member(body, "operations"); list != nullptr && list->is_array()) {
        return list->get<std::vector<json>>();
    }
    if (const json* one = ops_member(body, "operation")) return {*one};
    return {};
}

bool apply_one(json& board, const json& operation, std::string_view user, std::string_view at) {
    const json* kind_value = ops_member(operation, "kind");
    if (kind_value == nullptr || !kind_value->is_string()) return false;
    const std::string& kind = kind_value->get_ref<const std::string&>();

    for (const CreateKind& create : kCreateKinds) {
        if (kind == create.kind) return ops_create(board, create, operation, user, at);
    }
    if (kind == "shot.update") return ops_patch(board, "shots", "shot_id", operation, at);
    if (kind == "task.update") return ops_patch(board, "tasks", "task_id", operation, at);
    if (kind == "playlist.update") return ops_patch(board, "playlists", "playlist_id", operation, at);
    if (kind == "shot.purge" || kind == "note.delete") {
        const bool shot = kind == "shot.purge";
        const std::string_view id_member = shot ? "shot_id" : "note_id";
        const json* id = ops_member(operation, id_member);
        if (id == nullptr) return false;
        return ops_remove(board, shot ? "shots" : "notes", id_member, *id);
    }
    if (kind == "note.update") {
        json* note = ops_target(board, "notes", "note_id", operation);
        const json* body = ops_member(operation, "body");
        if (note == nullptr || body == nullptr) return false;
        (*note)["body"] = *body;
        for (const std::string_view name : {"attachment_published_file_ids", "mention_user_ids"}) {
            if (const json* value = ops_member(operation, name)) (*note)[std::string(name)] = *value;
        }
        return true;
    }
    if (kind == "note.resolve") {
        json* note = ops_target(board, "notes", "note_id", operation);
        if (note == nullptr) return false;
        (*note)["status"] = "resolved";
        (*note)["resolved_by_user_id"] = user;
        (*note)["resolved_at"] = at;
        return true;
    }
    if (kind == "version.review") {
        json* version = ops_target(board, "versions", "version_id", operation);
        const json* status = ops_member(operation, "review_status");
        if (version == nullptr || status == nullptr) return false;
        (*version)["review_status"] = *status;
        (*version)["reviewed_by_user_id"] = user;
        (*version)["reviewed_at"] = at;
        return true;
    }
    if (kind == "note.reaction.set") {
        json* note = ops_target(board, "notes", "note_id", operation);
        const json* emoji = ops_member(operation, "emoji");
        const json* active = ops_member(operation, "active");
        if (note == nullptr || emoji == nullptr || !emoji->is_string() || active == nullptr || !active->is_boolean()) {
            return false;
        }
        return ops_react(*note, emoji->get_ref<const std::string&>(), active->get<bool>(), user);
    }
    if (kind == "vocabulary.update") {
        const json* list = ops_member(operation, "list");
        json* vocabulary = ops_member_mut(board, "vocabulary");
        const json* options = ops_member(operation, "options");
        if (list == nullptr || !list->is_string() || vocabulary == nullptr || !vocabulary->is_object() ||
            options == nullptr) {
            return false;
        }
        (*vocabulary)[list->get_ref<const std::string&>()] = *options;
        return true;
    }
    if (kind == "delivery_package.create") return ops_deliver(board, operation, user, at);
    return false;
}

}  // namespace tavik::commands::project_production_ops
