#include "persistence/sync/project_sync_merge.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::commands::project::project_sync_merge {

namespace {

using Json = nlohmann::json;
using Maybe = std::optional<Json>;

// The identity of an object: "id", else "pageId"; none otherwise.
const Json* identity(const Json& value) {
    if (!value.is_object()) return nullptr;
    if (auto it = value.find("id"); it != value.end()) return &*it;
    if (auto it = value.find("pageId"); it != value.end()) return &*it;
    return nullptr;
}

bool has_identity(const Json& value) { return identity(value) != nullptr; }

Maybe member(const Maybe& object, const std::string& key) {
    if (!object || !object->is_object()) return std::nullopt;
    auto it = object->find(key);
    if (it == object->end()) return std::nullopt;
    return *it;
}

Json later_side(const Json& local, const Json& remote, MergeSide later) {
    return later == MergeSide::Remote ? remote : local;
}

Maybe merge_present(const Maybe& base, const Maybe& local, const Maybe& remote, MergeSide later) {
    if (local && remote) return merge(base, *local, *remote, later);
    if (local) {
        if (!base) return local;  // added locally
        if (*base == *local || later == MergeSide::Remote) return std::nullopt;  // removed remotely
        return local;
    }
    if (remote) {
        if (!base) return remote;  // added remotely
        if (*base == *remote || later == MergeSide::Local) return std::nullopt;  // removed locally
        return remote;
    }
    return std::nullopt;
}

Json merge_container(const Maybe& base, const Json& local, const Json& remote, MergeSide later) {
    Json out = Json::object();
    auto take = [&](const std::string& key) {
        if (auto merged = merge_present(member(base, key), member(local, key), member(remote, key), later)) {
            out[key] = std::move(*merged);
        }
    };
    for (const auto& [key, value] : local.items()) take(key);
    for (const auto& [key, value] : remote.items()) {
        if (!local.contains(key)) take(key);
    }
    return out;
}

// A field both sides hold as containers, or both as collections.
bool is_nested_field(const Json& local, const Json& remote) {
    if (local.is_object() && remote.is_object()) return !has_identity(local) && !has_identity(remote);
    if (local.is_array() && remote.is_array()) return is_collection(local) && is_collection(remote);
    return false;
}

Json scalar_part(const Json& side, const std::unordered_set<std::string>& nested) {
    Json out = Json::object();
    for (const auto& [key, value] : side.items()) {
        if (!nested.contains(key)) out[key] = value;
    }
    return out;
}

Json merge_entity(const Maybe& base, const Json& local, const Json& remote, MergeSide later) {
    std::unordered_set<std::string> nested;
    for (const auto& [key, value] : local.items()) {
        if (auto it = remote.find(key); it != remote.end() && is_nested_field(value, *it)) nested.insert(key);
    }
    const Json local_scalars = scalar_part(local, nested);
    const Json remote_scalars = scalar_part(remote, nested);
    Json result;
    if (local_scalars == remote_scalars) {
        result = local_scalars;
    } else if (!base) {
        result = later_side(local_scalars, remote_scalars, later);
    } else {
        const Json base_scalars = scalar_part(*base, nested);
        if (base_scalars == remote_scalars) result = local_scalars;
        else if (base_scalars == local_scalars) result = remote_scalars;
        else result = later_side(local_scalars, remote_scalars, later);
    }
    for (const auto& [key, value] : local.items()) {
        if (!nested.contains(key)) continue;
        result[key] = merge(member(base, key), value, remote.at(key), later);
    }
    return result;
}

std::unordered_map<std::string, const Json*> index_by_identity(const Json& items) {
    std::unordered_map<std::string, const Json*> index;
    index.reserve(items.size());
    for (const Json& item : items) index.emplace(identity(item)->get<std::string>(), &item);
    return index;
}

Json merge_collection(const Maybe& base, const Json& local, const Json& remote, MergeSide later) {
    const auto local_index = index_by_identity(local);
    const auto remote_index = index_by_identity(remote);
    std::unordered_map<std::string, const Json*> base_index;
    if (base) base_index = index_by_identity(*base);

    const Json& primary = later == MergeSide::Remote ? remote : local;
    const Json& other = later == MergeSide::Remote ? local : remote;
    std::vector<std::string> order;
    order.reserve(primary.size() + other.size());
    for (const Json& item : primary) order.push_back(identity(item)->get<std::string>());
    std::size_t position = 0;
    for (const Json& item : other) {
        const std::string id = identity(item)->get<std::string>();
        if (auto found = std::find(order.begin(), order.end(), id); found != order.end()) {
            position = static_cast<std::size_t>(found - order.begin()) + 1;
        } else {
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(position), id);
            ++position;
        }
    }

    auto lookup = [](const std::unordered_map<std::string, const Json*>& index, const std::string& id) -> Maybe {
        auto it = index.find(id);
        if (it == index.end()) return std::nullopt;
        return *it->second;
    };
    Json out = Json::array();
    for (const std::string& id : order) {
        if (auto kept = merge_present(lookup(base_index, id), lookup(local_index, id), lookup(remote_index, id), later)) {
            out.push_back(std::move(*kept));
        }
    }
    return out;
}

}  // namespace

std::string_view to_string(MergeSide side) { return side == MergeSide::Local ? "Local" : "Remote"; }

namespace {

std::optional<json::UtcDateTime> server_instant(const std::optional<std::string>& server_time) {
    if (!server_time) return std::nullopt;
    std::string error;
    return json::detail::parse_rfc3339(*server_time, error);
}

}  // namespace

MergeSide later_side(json::UtcDateTime local_edit, const std::optional<std::string>& server_time) {
    const auto server = server_instant(server_time);
    return server && local_edit > *server ? MergeSide::Local : MergeSide::Remote;
}

json::UtcDateTime merge_save_time(json::UtcDateTime local_edit, const std::optional<std::string>& server_time) {
    const auto server = server_instant(server_time);
    return server && *server > local_edit ? *server : local_edit;
}

bool is_collection(const Json& items) {
    if (!items.is_array()) return false;
    std::unordered_set<std::string> seen;
    seen.reserve(items.size());
    for (const Json& item : items) {
        const Json* id = identity(item);
        if (id == nullptr || !id->is_string()) return false;
        if (!seen.insert(id->get<std::string>()).second) return false;
    }
    return true;
}

Json merge(const Maybe& base, const Json& local, const Json& remote, MergeSide later) {
    if (local == remote) return local;
    if (base) {
        if (*base == local) return remote;
        if (*base == remote) return local;
    }
    if (local.is_array() && remote.is_array() && is_collection(local) && is_collection(remote)) {
        const Maybe collection_base = base && is_collection(*base) ? base : std::nullopt;
        return merge_collection(collection_base, local, remote, later);
    }
    if (local.is_object() && remote.is_object()) {
        const Maybe object_base = base && base->is_object() ? base : std::nullopt;
        const Json* local_id = identity(local);
        const Json* remote_id = identity(remote);
        if (local_id != nullptr && remote_id != nullptr && *local_id == *remote_id) {
            return merge_entity(object_base, local, remote, later);
        }
        if (local_id == nullptr && remote_id == nullptr) return merge_container(object_base, local, remote, later);
    }
    return later_side(local, remote, later);
}

}  // namespace tavik::commands::project::project_sync_merge
