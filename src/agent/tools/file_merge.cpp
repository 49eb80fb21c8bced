#include "agent/tools/file_merge.hpp"

#include <set>

namespace tavik::commands::agent_tools::file_merge {

namespace {

using Json = nlohmann::json;
using Merged = Result<std::optional<Json>>;

TavikError conflict(const std::string& path) {
    return TavikError(error_kind::AgentToolRejected{"file edit conflicts with unsaved changes at " + path +
                                                    "; save or resolve the changes, then reread and propose again"});
}

std::optional<Json> copy_of(const Json* value) { return value ? std::optional<Json>(*value) : std::nullopt; }

const Json* member(const Json& object, const std::string& key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

Merged merge_objects(const Json& base, const Json& edited, const Json& current, const std::string& path) {
    std::set<std::string> keys;
    for (const Json* side : {&base, &edited, &current}) {
        for (const auto& item : side->items()) keys.insert(item.key());
    }
    Json out = Json::object();
    for (const std::string& key : keys) {
        auto merged = merge_value(member(base, key), member(edited, key), member(current, key), path + "." + key);
        if (!merged) return std::unexpected(std::move(merged.error()));
        if (*merged) out[key] = std::move(**merged);
    }
    return out;
}

const Json* element(const Indexed& index, const std::string& id) {
    const auto found = index.elements.find(id);
    return found == index.elements.end() ? nullptr : found->second;
}

Merged merge_arrays(const Json& base, const Json& edited, const Json& current, const std::string& path) {
    auto b = indexed(base, path);
    if (!b) return std::unexpected(std::move(b.error()));
    auto e = indexed(edited, path);
    if (!e) return std::unexpected(std::move(e.error()));
    auto c = indexed(current, path);
    if (!c) return std::unexpected(std::move(c.error()));
    // The order of whichever side changed it; both changing it differently
    // cannot be told apart from a clash.
    const std::vector<std::string>* order = nullptr;
    if (b->ids == e->ids) {
        order = &c->ids;
    } else if (b->ids == c->ids || e->ids == c->ids) {
        order = &e->ids;
    } else {
        return std::unexpected(conflict(path));
    }
    std::set<std::string> ids;
    for (const Indexed* side : {&*b, &*e, &*c}) ids.insert(side->ids.begin(), side->ids.end());
    std::map<std::string, Json> merged;
    for (const std::string& id : ids) {
        auto one = merge_value(element(*b, id), element(*e, id), element(*c, id), path + "[" + id + "]");
        if (!one) return std::unexpected(std::move(one.error()));
        if (*one) merged.emplace(id, std::move(**one));
    }
    Json out = Json::array();
    for (const std::string& id : *order) {
        auto found = merged.find(id);
        if (found == merged.end()) return std::unexpected(conflict(path));
        out.push_back(std::move(found->second));
    }
    return out;
}

}  // namespace

Result<Indexed> indexed(const Json& array, const std::string& path) {
    Indexed out;
    for (const Json& item : array) {
        const Json* id = item.is_object() ? member(item, "id") : nullptr;
        if (id == nullptr || !id->is_string()) return std::unexpected(conflict(path));
        const std::string& text = id->get_ref<const std::string&>();
        if (!out.elements.emplace(text, &item).second) return std::unexpected(conflict(path));
        out.ids.push_back(text);
    }
    return out;
}

Merged merge_value(const Json* base, const Json* edited, const Json* current, const std::string& path) {
    if (base == nullptr) {
        if (edited == nullptr) return copy_of(current);
        if (current == nullptr) return copy_of(edited);
        if (*edited == *current) return copy_of(current);
        return std::unexpected(conflict(path));
    }
    if (edited != nullptr) {
        if (*edited == *base) return copy_of(current);
        if (current == nullptr) return std::unexpected(conflict(path));
        if (*current == *edited) return copy_of(current);
        if (*current == *base) return copy_of(edited);
        if (base->is_array() && edited->is_array() && current->is_array()) {
            return merge_arrays(*base, *edited, *current, path);
        }
        if (base->is_object() && edited->is_object() && current->is_object()) {
            return merge_objects(*base, *edited, *current, path);
        }
        return std::unexpected(conflict(path));
    }
    if (current == nullptr || *current == *base) return std::optional<Json>();
    return std::unexpected(conflict(path));
}

Result<Json> merge(const Json& base, const Json& edited, const Json& current) {
    auto merged = merge_value(&base, &edited, &current, "project");
    if (!merged) return std::unexpected(std::move(merged.error()));
    if (!*merged) return std::unexpected(conflict("project"));
    return std::move(**merged);
}

}  // namespace tavik::commands::agent_tools::file_merge
