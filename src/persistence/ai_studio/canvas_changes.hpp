#pragma once
// What one save of the AI studio graph changed, in the compact form that a
// canvas revision records and a live collaboration session receives: tabs
// created, renamed or deleted, and per tab the nodes and edges created,
// updated or deleted. Only tab ids, titles, linked shots and the `nodes` and
// `edges` of each tab's graph are looked at; malformed parts are skipped,
// never reported.
//
//   auto summary = semantic_canvas_payload(previous, next, operation);
//   if (!changes_nothing(summary)) broadcast(summary);

#include <map>
#include <string>
#include <string_view>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::commands::project_ops::canvas_changes {

inline constexpr std::string_view kSnapshotUpdated = "canvas-snapshot-updated";
inline constexpr std::string_view kChangesApplied = "canvas-changes-applied";

// One tab of a graph: its title, its linked shots in the graph's order and
// its `graph` value (pointing into the document it was read from).
struct CanvasTabRef {
    std::string title;
    std::vector<std::string> linked_shot_ids;
    const nlohmann::json* graph = nullptr;
};

// The tabs of a graph by id, in byte order; the later of two equal ids wins.
// A tab without a string id, a string title or a `graph` key is left out.
std::map<std::string, CanvasTabRef> canvas_tabs(const nlohmann::json& graph);

// The entries of a tab graph's `nodes` or `edges` by their string id, one
// per id (the later wins), in first-seen order; the views point into the
// graph. Graphs hold thousands of entries and a save changes a few, so the
// lookup is one flat open-addressing table and only changed entries are
// ever put in id order.
class GraphEntries {
public:
    using Entry = std::pair<std::string_view, const nlohmann::json*>;

    explicit GraphEntries(std::size_t expected = 0);
    // The index of the id in `entries()`; a known id takes the new entry.
    std::size_t add(std::string_view id, const nlohmann::json* entry);
    const nlohmann::json* find(std::string_view id) const;
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::size_t slot_of(std::string_view id) const;
    void grow();

    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_;  // index + 1 into entries_, 0 for empty
};

GraphEntries graph_entries(const nlohmann::json* tab_graph, std::string_view collection);

// Appends the records of one tab's `collection`: created and updated in id
// order, then deleted in id order. No previous graph: every entry is created.
void diff_graph_collection(std::string_view tab_id, std::string_view collection, const nlohmann::json* previous,
                           const nlohmann::json& next, nlohmann::json& records);

// The summary of `operation` turning `previous` into `next`. Any operation
// other than a snapshot update is its own summary, returned unchanged.
nlohmann::json semantic_canvas_payload(const nlohmann::json& previous, const nlohmann::json& next,
                                       const nlohmann::json& operation);

// True only for a changes-applied summary whose three lists are empty.
bool changes_nothing(const nlohmann::json& summary);

}  // namespace tavik::commands::project_ops::canvas_changes
