#pragma once
// The three-way merge of synced JSON documents: the local and the remote
// version merged from the version both last agreed on (the base, when there
// is one), with `later` deciding what neither side's history can.
//
// Objects are matched by identity ("id", else "pageId"). Two objects of one
// identity are entities: their scalar fields are taken whole from one side,
// never mixed field by field (a half-applied edit of one record is worse
// than losing the earlier one), while their nested containers and
// collections merge recursively. Objects without identity are containers
// and merge key by key, so edits of different keys all survive. Arrays of
// uniquely identified objects are collections and merge item by item in the
// later side's order, with items only the earlier side knows kept after the
// item that precedes them there. Anything else that differs on both sides
// is taken from the later side.
//
//   auto merged = merge(base, local, remote, MergeSide::Remote);
//
// Inputs are never changed; the order rebuild of a collection searches the
// order list for each item of the earlier side, so it is quadratic in the
// collection's size.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavik::commands::project::project_sync_merge {

// Which side made the later edit.
enum class MergeSide { Local, Remote };

// "Local" or "Remote".
std::string_view to_string(MergeSide side);

// The side a merge favours: the local one only when its last edit is
// strictly later than the server's time; a server time that is missing or
// not RFC 3339 favours the server.
MergeSide later_side(std::chrono::sys_time<std::chrono::nanoseconds> local_edit,
                     const std::optional<std::string>& server_time);

// The save time of a merge: the later of the two, the local edit when they
// are equal or the server time is missing or unreadable.
std::chrono::sys_time<std::chrono::nanoseconds> merge_save_time(
    std::chrono::sys_time<std::chrono::nanoseconds> local_edit, const std::optional<std::string>& server_time);

nlohmann::json merge(const std::optional<nlohmann::json>& base, const nlohmann::json& local,
                     const nlohmann::json& remote, MergeSide later);

// Whether every element is an object with a string identity and no two share
// one; an "id" that is not a string disqualifies even when "pageId" is one.
bool is_collection(const nlohmann::json& items);

}  // namespace tavik::commands::project::project_sync_merge
