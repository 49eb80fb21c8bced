#include "state/conditional_change.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace tavik::state {

using Json = nlohmann::json;
namespace js = tavik::json;

namespace {

bool is_integer(const Json& v) { return v.is_number_integer(); }  // signed or unsigned storage
bool is_negative(const Json& v) { return v.type() == Json::value_t::number_integer && v.get<std::int64_t>() < 0; }

std::unexpected<std::string> conflict() { return std::unexpected(std::string(kConditionalConflict)); }

}  // namespace

bool json_equal(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) {
        if (is_integer(a) != is_integer(b)) return false;
        if (!is_integer(a)) return a.get<double>() == b.get<double>();
        // Non-negative and negative integers may sit in either storage kind.
        const bool a_neg = is_negative(a);
        const bool b_neg = is_negative(b);
        if (a_neg != b_neg) return false;
        if (a_neg) return a.get<std::int64_t>() == b.get<std::int64_t>();
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::null: return true;
        case Json::value_t::boolean: return a.get<bool>() == b.get<bool>();
        case Json::value_t::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
        case Json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!json_equal(a[i], b[i])) return false;
            }
            return true;
        }
        case Json::value_t::object: {
            if (a.size() != b.size()) return false;
            // Both objects keep their keys sorted the same way: walking them
            // side by side meets equal keys in step.
            for (auto it = a.begin(), other = b.begin(); it != a.end(); ++it, ++other) {
                if (it.key() != other.key() || !json_equal(it.value(), other.value())) return false;
            }
            return true;
        }
        case Json::value_t::binary: return a == b;
        default: return a == b;
    }
}

bool operator==(const Slot& a, const Slot& b) {
    if (a.is_missing() || b.is_missing()) return a.is_missing() == b.is_missing();
    return json_equal(*a.value, *b.value);
}

bool operator==(const ConditionalChange& a, const ConditionalChange& b) {
    if (a.value.index() != b.value.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b.value);
            if constexpr (std::is_same_v<T, ConditionalChange::Same>) {
                return true;
            } else if constexpr (std::is_same_v<T, ConditionalChange::Replace>) {
                return x.before == y.before && x.after == y.after;
            } else if constexpr (std::is_same_v<T, ConditionalChange::Object>) {
                return x.fields == y.fields;
            } else {
                return x.changes == y.changes && x.before_order == y.before_order &&
                       x.after_order == y.after_order;
            }
        },
        a.value);
}

namespace conditional {

std::optional<std::map<std::string, const Json*>> entities(const Json& array) {
    if (!array.is_array()) return std::nullopt;
    std::map<std::string, const Json*> out;
    for (const Json& element : array) {
        if (!element.is_object()) return std::nullopt;
        const auto id = element.find("id");
        if (id == element.end() || !id->is_string()) return std::nullopt;
        if (!out.emplace(id->get<std::string>(), &element).second) return std::nullopt;
    }
    return out;
}

std::vector<std::string> order(const Json& array) {
    std::vector<std::string> out;
    if (!array.is_array()) return out;
    for (const Json& element : array) {
        if (!element.is_object()) continue;
        const auto id = element.find("id");
        if (id != element.end() && id->is_string()) out.push_back(id->get<std::string>());
    }
    return out;
}

Slot before_slot(const Json& array) { return Slot::of(array); }

}  // namespace conditional

namespace {

// Both walks below hand subtrees around by pointer (null: Missing) and copy
// each node at most once: a copy per level would make a whole-project
// snapshot cost its size times its depth.

Slot slot_of(const Json* v) { return v ? Slot::of(*v) : Slot::missing(); }

bool slot_equal(const Json* v, const Slot& slot) {
    if (!v || slot.is_missing()) return !v && slot.is_missing();
    return json_equal(*v, *slot.value);
}

const Json* member_of(const Json& object, const std::string& key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json* record_in(const std::map<std::string, const Json*>& records, const std::string& id) {
    const auto it = records.find(id);
    return it == records.end() ? nullptr : it->second;
}

ConditionalChange diff(const Json* before, const Json* after) {
    if (!before && !after) return ConditionalChange::Same{};
    if (!before || !after) return ConditionalChange::Replace{slot_of(before), slot_of(after)};
    if (before->is_object() && after->is_object()) {
        // Equal objects come out with no changed field, so no separate
        // equality pass over the subtree is needed.
        ConditionalChange::Object out;
        std::set<std::string> keys;
        for (auto it = before->begin(); it != before->end(); ++it) keys.insert(it.key());
        for (auto it = after->begin(); it != after->end(); ++it) keys.insert(it.key());
        for (const std::string& key : keys) {
            ConditionalChange change = diff(member_of(*before, key), member_of(*after, key));
            if (!change.is_same()) out.fields.emplace(key, std::move(change));
        }
        if (out.fields.empty()) return ConditionalChange::Same{};
        return out;
    }
    if (before->is_array() && after->is_array()) {
        auto b = conditional::entities(*before);
        auto a = b ? conditional::entities(*after) : std::nullopt;
        if (b && a) {
            ConditionalChange::Entities out;
            std::set<std::string> ids;
            for (const auto& [id, _] : *b) ids.insert(id);
            for (const auto& [id, _] : *a) ids.insert(id);
            for (const std::string& id : ids) {
                ConditionalChange change = diff(record_in(*b, id), record_in(*a, id));
                if (!change.is_same()) out.changes.emplace(id, std::move(change));
            }
            out.before_order = conditional::order(*before);
            out.after_order = conditional::order(*after);
            // Same records in the same order: the arrays are equal.
            if (out.changes.empty() && out.before_order == out.after_order) return ConditionalChange::Same{};
            return out;
        }
    }
    if (json_equal(*before, *after)) return ConditionalChange::Same{};
    return ConditionalChange::Replace{Slot::of(*before), Slot::of(*after)};
}

std::expected<Slot, std::string> apply_at(const ConditionalChange& change, const Json* current);

std::expected<Slot, std::string> apply_object(const ConditionalChange::Object& object, const Json* current) {
    if (!current || !current->is_object()) return conflict();
    Json out = Json::object();
    for (auto it = current->begin(); it != current->end(); ++it) {
        if (!object.fields.contains(it.key())) out[it.key()] = it.value();
    }
    for (const auto& [key, change] : object.fields) {
        auto slot = apply_at(change, member_of(*current, key));
        if (!slot) return std::unexpected(std::move(slot.error()));
        if (!slot->is_missing()) out[key] = std::move(*slot->value);
    }
    return Slot::of(std::move(out));
}

std::expected<Slot, std::string> apply_entities(const ConditionalChange::Entities& entities, const Json* current) {
    if (!current) return conflict();
    auto present = conditional::entities(*current);
    if (!present) return conflict();
    // Unchanged records stay where they are until the output array is built.
    std::map<std::string, Json> changed;
    std::set<std::string> removed;
    for (const auto& [id, change] : entities.changes) {
        auto slot = apply_at(change, record_in(*present, id));
        if (!slot) return std::unexpected(std::move(slot.error()));
        if (slot->is_missing()) {
            removed.insert(id);
        } else {
            changed.insert_or_assign(id, std::move(*slot->value));
        }
    }
    const auto holds = [&](const std::string& id) {
        return changed.contains(id) || (!removed.contains(id) && present->contains(id));
    };
    const std::unordered_set<std::string> in_before(entities.before_order.begin(), entities.before_order.end());
    const std::unordered_set<std::string> in_after(entities.after_order.begin(), entities.after_order.end());
    std::vector<std::string> kept_before;
    std::vector<std::string> kept_after;
    for (const auto& id : entities.before_order) {
        if (in_after.contains(id)) kept_before.push_back(id);
    }
    for (const auto& id : entities.after_order) {
        if (in_before.contains(id)) kept_after.push_back(id);
    }
    std::vector<std::string> working = conditional::order(*current);
    if (kept_before != kept_after) {
        if (working == entities.before_order || working == entities.after_order) {
            working = entities.after_order;
        } else {
            return conflict();
        }
    }
    std::erase_if(working, [&](const std::string& id) { return !holds(id); });
    std::unordered_set<std::string> placed(working.begin(), working.end());
    for (auto it = entities.after_order.rbegin(); it != entities.after_order.rend(); ++it) {
        const std::string& id = *it;
        if (!holds(id) || placed.contains(id)) continue;
        // Before the first id that follows it in the after order and is placed.
        auto place = working.end();
        for (auto next = it.base(); next != entities.after_order.end(); ++next) {
            if (!placed.contains(*next)) continue;
            place = std::find(working.begin(), working.end(), *next);
            break;
        }
        working.insert(place, id);
        placed.insert(id);
    }
    Json out = Json::array();
    for (const std::string& id : working) {
        if (auto found = changed.find(id); found != changed.end()) {
            out.push_back(found->second);
        } else if (const Json* record = record_in(*present, id); record && !removed.contains(id)) {
            out.push_back(*record);
        }
    }
    return Slot::of(std::move(out));
}

std::expected<Slot, std::string> apply_at(const ConditionalChange& change, const Json* current) {
    if (change.is_same()) return slot_of(current);
    if (const auto* replace = std::get_if<ConditionalChange::Replace>(&change.value)) {
        if (slot_equal(current, replace->before) || slot_equal(current, replace->after)) return replace->after;
        return conflict();
    }
    if (const auto* object = std::get_if<ConditionalChange::Object>(&change.value)) return apply_object(*object, current);
    return apply_entities(std::get<ConditionalChange::Entities>(change.value), current);
}

}  // namespace

ConditionalChange ConditionalChange::between_slots(const std::optional<Json>& before,
                                                   const std::optional<Json>& after) {
    return diff(before ? &*before : nullptr, after ? &*after : nullptr);
}

ConditionalChange ConditionalChange::between(const Json& before, const Json& after) { return diff(&before, &after); }

std::expected<Slot, std::string> ConditionalChange::apply_slot(const std::optional<Json>& current) const {
    return apply_at(*this, current ? &*current : nullptr);
}

ConditionalChange ConditionalChange::inverse() const {
    return std::visit(
        [](const auto& x) -> ConditionalChange {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Same>) {
                return Same{};
            } else if constexpr (std::is_same_v<T, Replace>) {
                return Replace{x.after, x.before};
            } else if constexpr (std::is_same_v<T, Object>) {
                Object out;
                for (const auto& [k, c] : x.fields) out.fields.emplace(k, c.inverse());
                return out;
            } else {
                Entities out;
                for (const auto& [k, c] : x.changes) out.changes.emplace(k, c.inverse());
                out.before_order = x.after_order;
                out.after_order = x.before_order;
                return out;
            }
        },
        value);
}

// ---- JSON form ------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 4> kKinds = {"Same", "Replace", "Object", "Entities"};
constexpr std::array<std::string_view, 2> kPresences = {"Missing", "Value"};

js::Result<const Json*> member(const Json& object, std::string_view key) {
    const auto it = object.find(std::string(key));
    if (it == object.end()) return std::unexpected(js::Error::missing_field(key));
    return &*it;
}

std::string_view type_name(const Json& v) {
    static thread_local std::string text;
    text = js::detail::describe_node(v);
    return text;
}

js::Result<std::string> tag_of(const Json& value, std::string_view tag, std::string_view expecting,
                                 std::span<const std::string_view> names) {
    if (!value.is_object()) return std::unexpected(js::Error::invalid_type(type_name(value), expecting));
    auto t = member(value, tag);
    if (!t) return std::unexpected(std::move(t.error()));
    if (!(*t)->is_string()) return std::unexpected(js::Error::invalid_type(type_name(**t), "variant identifier"));
    const std::string& name = (*t)->get_ref<const std::string&>();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        return std::unexpected(js::Error::unknown_variant(name, names));
    }
    return name;
}

js::Result<std::vector<std::string>> read_ids(const Json& value) {
    if (!value.is_array()) return std::unexpected(js::Error::invalid_type(type_name(value), "a sequence"));
    std::vector<std::string> out;
    for (const Json& e : value) {
        if (!e.is_string()) return std::unexpected(js::Error::invalid_type(type_name(e), "a string"));
        out.push_back(e.get<std::string>());
    }
    return out;
}

js::Result<std::map<std::string, ConditionalChange>> read_change_map(const Json& value) {
    if (!value.is_object()) return std::unexpected(js::Error::invalid_type(type_name(value), "a map"));
    std::map<std::string, ConditionalChange> out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        auto c = read_conditional_change(it.value());
        if (!c) return std::unexpected(std::move(c.error()));
        out.insert_or_assign(it.key(), std::move(*c));
    }
    return out;
}

}  // namespace

js::Result<Slot> read_slot(const Json& value) {
    auto presence = tag_of(value, "presence", "internally tagged enum Slot", kPresences);
    if (!presence) return std::unexpected(std::move(presence.error()));
    if (*presence == "Missing") return Slot::missing();
    auto v = member(value, "value");
    if (!v) return std::unexpected(std::move(v.error()));
    return Slot::of(**v);
}

Json write_slot(const Slot& slot) {
    if (slot.is_missing()) return Json{{"presence", "Missing"}};
    return Json{{"presence", "Value"}, {"value", *slot.value}};
}

js::Result<ConditionalChange> read_conditional_change(const Json& value) {
    auto kind = tag_of(value, "kind", "internally tagged enum ConditionalChange", kKinds);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == "Same") return ConditionalChange(ConditionalChange::Same{});
    if (*kind == "Replace") {
        ConditionalChange::Replace out;
        for (auto [key, slot] : {std::pair{"before", &out.before}, std::pair{"after", &out.after}}) {
            auto m = member(value, key);
            if (!m) return std::unexpected(std::move(m.error()));
            auto s = read_slot(**m);
            if (!s) return std::unexpected(std::move(s.error()));
            *slot = std::move(*s);
        }
        return ConditionalChange(std::move(out));
    }
    if (*kind == "Object") {
        auto m = member(value, "fields");
        if (!m) return std::unexpected(std::move(m.error()));
        auto fields = read_change_map(**m);
        if (!fields) return std::unexpected(std::move(fields.error()));
        return ConditionalChange(ConditionalChange::Object{std::move(*fields)});
    }
    ConditionalChange::Entities out;
    auto changes = member(value, "changes");
    if (!changes) return std::unexpected(std::move(changes.error()));
    auto map = read_change_map(**changes);
    if (!map) return std::unexpected(std::move(map.error()));
    out.changes = std::move(*map);
    for (auto [key, list] : {std::pair{"before_order", &out.before_order}, std::pair{"after_order", &out.after_order}}) {
        auto m = member(value, key);
        if (!m) return std::unexpected(std::move(m.error()));
        auto ids = read_ids(**m);
        if (!ids) return std::unexpected(std::move(ids.error()));
        *list = std::move(*ids);
    }
    return ConditionalChange(std::move(out));
}

Json write_conditional_change(const ConditionalChange& change) {
    return std::visit(
        [](const auto& x) -> Json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, ConditionalChange::Same>) {
                return Json{{"kind", "Same"}};
            } else if constexpr (std::is_same_v<T, ConditionalChange::Replace>) {
                return Json{{"kind", "Replace"}, {"before", write_slot(x.before)}, {"after", write_slot(x.after)}};
            } else if constexpr (std::is_same_v<T, ConditionalChange::Object>) {
                Json fields = Json::object();
                for (const auto& [k, c] : x.fields) fields[k] = write_conditional_change(c);
                return Json{{"kind", "Object"}, {"fields", std::move(fields)}};
            } else {
                Json changes = Json::object();
                for (const auto& [k, c] : x.changes) changes[k] = write_conditional_change(c);
                return Json{{"kind", "Entities"},
                            {"changes", std::move(changes)},
                            {"before_order", x.before_order},
                            {"after_order", x.after_order}};
            }
        },
        change.value);
}

}  // namespace tavik::state
