#include "persistence/ai_studio/canvas_changes.hpp"

#include <algorithm>
#include <functional>

#include "state/conditional_change.hpp"

namespace tavik::commands::project_ops::canvas_changes {

namespace {

using nlohmann::json;

const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const json& object, std::string_view key) {
    const json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::vector<std::string> linked_shots(const json& tab) {
    std::vector<std::string> shots;
    if (const json* list = member(tab, "linkedShotIds"); list && list->is_array()) {
        for (const json& shot : *list) {
            if (shot.is_string()) shots.push_back(shot.get<std::string>());
        }
        return shots;
    }
    if (const std::string* one = string_member(tab, "linkedShotId")) shots.push_back(*one);
    return shots;
}

json tab_record(std::string_view action, const std::string& id, const CanvasTabRef& tab) {
    json record = {{"action", action}, {"tab_id", id}, {"title", tab.title}};
    record["linked_shot_id"] = tab.linked_shot_ids.empty() ? json(nullptr) : json(tab.linked_shot_ids.front());
    record["linked_shot_ids"] = tab.linked_shot_ids;
    return record;
}

json entry_record(std::string_view action, std::string_view tab_id, std::string_view id) {
    return {{"action", action}, {"tab_id", tab_id}, {"id", id}};
}

}  // namespace

std::map<std::string, CanvasTabRef> canvas_tabs(const json& graph) {
    std::map<std::string, CanvasTabRef> tabs;
    const json* list = member(graph, "tabs");
    if (!list || !list->is_array()) return tabs;
    for (const json& tab : *list) {
        const std::string* id = string_member(tab, "id");
        const std::string* title = string_member(tab, "title");
        const json* tab_graph = member(tab, "graph");
        if (!id || !title || !tab_graph) continue;
        tabs[*id] = CanvasTabRef{*title, linked_shots(tab), tab_graph};
    }
    return tabs;
}

GraphEntries::GraphEntries(std::size_t expected) {
    std::size_t size = 16;
    while (size < expected * 2) size *= 2;
    entries_.reserve(expected);
    slots_.assign(size, 0);
}

std::size_t GraphEntries::slot_of(std::string_view id) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = std::hash<std::string_view>{}(id) & mask;
    while (slots_[slot] != 0 && entries_[slots_[slot] - 1].first != id) slot = (slot + 1) & mask;
    return slot;
}

void GraphEntries::grow() {
    slots_.assign(slots_.size() * 2, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) slots_[slot_of(entries_[i].first)] = static_cast<std::uint32_t>(i + 1);
}

std::size_t GraphEntries::add(std::string_view id, const json* entry) {
    std::size_t slot = slot_of(id);
    if (slots_[slot] != 0) {
        const std::size_t index = slots_[slot] - 1;
        entries_[index].second = entry;
        return index;
    }
    entries_.emplace_back(id, entry);
    slots_[slot] = static_cast<std::uint32_t>(entries_.size());
    if (entries_.size() * 2 > slots_.size()) grow();
    return entries_.size() - 1;
}

const json* GraphEntries::find(std::string_view id) const {
    const std::uint32_t index = slots_[slot_of(id)];
    return index == 0 ? nullptr : entries_[index - 1].second;
}

GraphEntries graph_entries(const json* tab_graph, std::string_view collection) {
    const json* list = tab_graph ? member(*tab_graph, collection) : nullptr;
    if (!list || !list->is_array()) return GraphEntries();
    GraphEntries entries(list->size());
    for (const json& entry : *list) {
        if (const std::string* id = string_member(entry, "id")) entries.add(*id, &entry);
    }
    return entries;
}

void diff_graph_collection(std::string_view tab_id, std::string_view collection, const json* previous,
                           const json& next, json& records) {
    const GraphEntries before = graph_entries(previous, collection);
    const json* list = member(next, collection);
    const std::size_t count = list && list->is_array() ? list->size() : 0;
    // Each new entry is compared while it is still in cache from reading its
    // id; a later entry with the same id replaces it and is compared again.
    GraphEntries after(count);
    std::vector<std::uint8_t> state;  // per id in `after`: 0 same, 1 created, 2 updated
    state.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const json& entry = (*list)[i];
        const std::string* id = string_member(entry, "id");
        if (!id) continue;
        const std::size_t index = after.add(*id, &entry);
        const json* old = before.find(*id);
        // Structural equality that still tells the integer 1 from 1.0.
        const std::uint8_t verdict = !old ? 1 : state::json_equal(*old, entry) ? 0 : 2;
        if (index == state.size()) {
            state.push_back(verdict);
        } else {
            state[index] = verdict;
        }
    }
    struct Changed {
        std::string_view id;
        const json* entry;
        bool created;
    };
    std::vector<Changed> changed;
    for (std::size_t i = 0; i < state.size(); ++i) {
        if (state[i] != 0) changed.push_back({after.entries()[i].first, after.entries()[i].second, state[i] == 1});
    }
    std::vector<std::string_view> deleted;
    for (const auto& [id, entry] : before.entries()) {
        if (!after.find(id)) deleted.push_back(id);
    }
    std::ranges::sort(changed, {}, &Changed::id);
    std::ranges::sort(deleted);
    for (const Changed& c : changed) {
        json record = entry_record(c.created ? "created" : "updated", tab_id, c.id);
        record["value"] = *c.entry;
        records.push_back(std::move(record));
    }
    for (std::string_view id : deleted) records.push_back(entry_record("deleted", tab_id, id));
}

json semantic_canvas_payload(const json& previous, const json& next, const json& operation) {
    const std::string* kind = string_member(operation, "kind");
    if (!kind || *kind != kSnapshotUpdated) return operation;

    const auto before = canvas_tabs(previous);
    const auto after = canvas_tabs(next);
    json tabs = json::array();
    json nodes = json::array();
    json edges = json::array();
    for (const auto& [id, tab] : after) {
        auto old = before.find(id);
        const json* old_graph = nullptr;
        if (old == before.end()) {
            tabs.push_back(tab_record("created", id, tab));
        } else {
            old_graph = old->second.graph;
            if (old->second.title != tab.title || old->second.linked_shot_ids != tab.linked_shot_ids) {
                tabs.push_back(tab_record("renamed", id, tab));
            }
        }
        diff_graph_collection(id, "nodes", old_graph, *tab.graph, nodes);
        diff_graph_collection(id, "edges", old_graph, *tab.graph, edges);
    }
    for (const auto& [id, tab] : before) {
        if (!after.contains(id)) tabs.push_back({{"action", "deleted"}, {"tab_id", id}});
    }
    return {{"kind", kChangesApplied}, {"tabs", std::move(tabs)}, {"nodes", std::move(nodes)},
            {"edges", std::move(edges)}};
}

bool changes_nothing(const json& summary) {
    const std::string* kind = string_member(summary, "kind");
    if (!kind || *kind != kChangesApplied) return false;
    for (std::string_view list : {"tabs", "nodes", "edges"}) {
        const json* value = member(summary, list);
        if (!value || !value->is_array() || !value->empty()) return false;
    }
    return true;
}

}  // namespace tavik::commands::project_ops::canvas_changes
