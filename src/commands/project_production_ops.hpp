#pragma once
// Board changes as plain JSON operations ({"kind": "shot.update", ...}), and
// what the device does with them: apply one to a board held as a JSON tree
// (the optimistic preview of edits still waiting to go up), list the
// operations of a commit body, re-judge waiting operations against a newer
// server board, and keep later waiting edits in step with an earlier one the
// server accepted. The server stays the authority: the device's apply does
// not advance revisions and ignores kinds it cannot preview.
//
// Every function here is a pure transformation of values the caller owns.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"

namespace tavik::production_contract {
struct ProductionDocumentSnapshot;
}  // namespace tavik::production_contract

namespace tavik::commands::project_production_ops {

// Applies `operation` to `board` as `user` at `at` (RFC 3339 text). False
// when it was not applied; the board may then hold an empty collection the
// lookup added, so callers apply to a copy and keep it only on true.
bool apply_one(nlohmann::json& board, const nlohmann::json& operation, std::string_view user, std::string_view at);

// `apply_one` without a copy of the board: applies in place and keeps the
// change only when it was applied and `keep` accepts the board it left;
// otherwise the board is put back exactly as it was (only what the
// operation touches is saved, so a large board is never copied whole for an
// edit of one entry).
bool apply_kept(nlohmann::json& board, const nlohmann::json& operation, std::string_view user, std::string_view at,
                const std::function<bool(const nlohmann::json&)>& keep);

// What one operation may change on a board: the top-level `member`, and in
// it the entry at `index`, the entries appended past `size`, or, when
// `whole` (or the member was not there before), all of it. An empty member:
// the operation changes nothing.
struct Touched {
    std::string member;
    bool existed = false;
    bool whole = false;
    std::size_t size = 0;
    std::optional<std::size_t> index;
};

// `apply_kept` whose `keep` is told what the operation touched, so it can
// check that part alone rather than the whole board.
bool apply_touched(nlohmann::json& board, const nlohmann::json& operation, std::string_view user,
                   std::string_view at, const std::function<bool(const nlohmann::json&, const Touched&)>& keep);

// True when `operation` creates an entity (or delivery package) whose id
// the board already holds: the server has it already, so the device takes
// the creation as applied rather than adding it a second time.
bool already_created(const nlohmann::json& board, const nlohmann::json& operation);

// The operations of a commit body, in order: every element of "operations"
// when that is an array, else the value of "operation" when present, else none.
std::vector<nlohmann::json> operations(const nlohmann::json& body);

struct RebaseOutcome {
    // One message per operation dropped for a reason the user should see.
    std::vector<std::string> dropped_messages;
    // The body to commit instead, when at least one operation was kept.
    std::optional<nlohmann::json> rebased_body;
    // The operations dropped with a message, in the body's own form.
    std::optional<nlohmann::json> refused_body;
};

// Re-judges the operations of a waiting edit kept at `saved_at` against the
// server's newer board: keeps what can still go through with refreshed
// expected revisions (under fresh operation ids), drops the rest. The commit
// keeps its own id: the server tells a repeated commit by it, so a rebased
// commit whose answer was lost is never applied a second time.
RebaseOutcome rebase(const nlohmann::json& body, const production_contract::ProductionDocumentSnapshot& snapshot,
                     json::UtcDateTime saved_at);

// An import body ({"rows": [...]}) as the body of the operations it
// amounts to for `follow`: a "shot.create" per created row and a
// "shot.update" (with its patch) per updated row; skipped rows give none.
nlohmann::json import_operations(const nlohmann::json& import_body);

// After `committed` went up and the server answered `board` (the JSON form
// of the answered snapshot's state), refreshes the expected revisions of
// `later` wherever it touches what `committed` changed.
void follow(nlohmann::json& later, const nlohmann::json& committed, const nlohmann::json& board);

// The building blocks, for the device board and the tests.

// The named collection array, added empty to an object board that lacks it;
// nullptr when the board is not an object or the member is not an array.
nlohmann::json* collection(nlohmann::json& board, std::string_view name);
// The first playlist whose "playlist_id" equals `id`.
const nlohmann::json* find(const nlohmann::json& board, const nlohmann::json& id);
// The first entry of a collection whose `id_member` equals `id`.
nlohmann::json* find_mut(nlohmann::json& board, std::string_view name, std::string_view id_member,
                         const nlohmann::json& id);
// `base` with every member of `overlay` put over it, when both are objects.
nlohmann::json over(nlohmann::json base, const nlohmann::json& overlay);
// `entity` with "field_revisions" numbering each content member at 1.
nlohmann::json numbered(nlohmann::json entity, const std::vector<std::string_view>& skip);

}  // namespace tavik::commands::project_production_ops
