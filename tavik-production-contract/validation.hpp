#pragma once
// The small rules every check of the production board is built from. Each
// rule gives success or exactly one message, made of the caller's label and
// a fixed suffix, so a rule fails with the same sentence shape whichever
// field it guards; callers hand the message on unchanged. The first failing
// step decides; nothing is corrected, logged or collected.
//
// The safe stable ID is also the one rule for ids that other parts of the
// application put into server paths and queries (the creative asset
// commands): such an id needs no escaping and can never address another
// resource, since "/", "?", "%", ".." and spaces are all refused.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavik::production_contract {
struct ProductionPlaylistItem;
struct VocabularyOption;
}  // namespace tavik::production_contract

namespace tavik::production_contract::validation {

using Checked = std::expected<void, std::string>;
using IdSet = std::unordered_set<std::string_view>;

// 1 to 256 bytes, an ASCII letter or digit first, then ASCII letters,
// digits, "-", ".", ":" or "_". Nothing is trimmed.
bool is_safe_stable_id(std::string_view id);

// Unicode scalar values of UTF-8 text, for limits counted in characters.
std::size_t char_count(std::string_view text);

// label + " must be a safe stable ID".
Checked safe_id(std::string_view value, std::string_view label);
// label + " must be non-blank": nothing left after trimming Unicode white space.
Checked required(std::string_view value, std::string_view label);
// An absent id passes; a present one is a safe stable ID.
Checked optional_id(const std::optional<std::string>& value, std::string_view label);
// At most 64 bytes (label + " is too long"), then a safe stable ID.
Checked vocabulary_id(std::string_view value, std::string_view label);
// A ten-byte calendar date "YYYY-MM-DD" of ASCII digits; only the shape is
// tested (a month 13 passes). label + " must use YYYY-MM-DD".
Checked calendar_date(std::string_view value, std::string_view label);
// Both texts non-blank, the created one first.
Checked timestamps(std::string_view created_at, std::string_view updated_at);
// Every id safe (label + " ID"), then all distinct; the set views the ids,
// which must outlive it (the document check keeps it to resolve references).
std::expected<IdSet, std::string> unique_ids(std::span<const std::string> ids, std::string_view label);
// What every separately revised entity (shot, task, playlist) carries.
Checked common_entity(std::string_view id, std::string_view created_by_user_id, std::uint64_t entity_revision,
                      const std::map<std::string, std::uint64_t>& field_revisions);
// label + " reference is missing" unless `ids` holds `id`.
Checked require_reference(const IdSet& ids, std::string_view id, std::string_view label);
// The items of a playlist or of a delivery package against the board's versions.
Checked validate_playlist_items(std::span<const ProductionPlaylistItem> items, std::string_view label,
                                const IdSet& version_ids);
// One list of the board vocabulary ("status" 64, "priority" 64, "milestone" 512).
Checked validate_vocabulary_list(std::span<const VocabularyOption> options, std::string_view label,
                                 std::size_t max_count);

struct CursorParts {
    std::uint64_t revision = 0;
    std::uint64_t operation_index = 0;
    bool operator==(const CursorParts&) const = default;
};
// "<revision>:<operation index>", both decimal digits only, each fitting 64 bits.
std::expected<CursorParts, std::string> cursor_parts(std::string_view cursor);

// Items beyond this in one playlist or delivery package are refused.
inline constexpr std::size_t kMaxPlaylistItems = 10000;

}  // namespace tavik::production_contract::validation
