#pragma once
// A note: a comment on one shot, optionally narrowed to a task and a
// version, with reactions, attachments, mentions and an open or resolved
// state. Its optional lists keep absent apart from empty (absent is left
// out, empty is written); its optional ids are written as null. What a
// board may hold is decided by the document check.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::production_contract {

enum class NoteStatus { open, resolved };

struct ProductionNoteReaction {
    std::string emoji;
    std::vector<std::string> user_ids;
    bool operator==(const ProductionNoteReaction&) const = default;
};

struct ProductionNote {
    std::string note_id;
    std::optional<std::string> version_id;
    std::string shot_id;
    std::optional<std::string> task_id;
    std::string body;
    std::optional<std::uint64_t> body_revision;
    std::optional<std::vector<ProductionNoteReaction>> reactions;
    std::optional<std::vector<std::string>> attachment_published_file_ids;
    std::optional<std::vector<std::string>> mention_user_ids;
    bool authored_by_agent = false;
    NoteStatus status = NoteStatus::open;
    std::uint64_t status_revision = 0;
    std::string author_user_id;
    std::string created_at;
    std::optional<std::string> resolved_by_user_id;
    std::optional<std::string> resolved_at;
    bool operator==(const ProductionNote&) const = default;
};

}  // namespace tavik::production_contract

template <>
struct tavik::json::Codec<tavik::production_contract::NoteStatus>
    : tavik::json::Enum<tavik::production_contract::NoteStatus, "NoteStatus",
                        tavik::json::identifier_expected> {
    using E = tavik::production_contract::NoteStatus;
    static constexpr auto variants = names<E>({{E::open, "open"}, {E::resolved, "resolved"}});
};

template <>
struct tavik::json::Codec<tavik::production_contract::ProductionNoteReaction>
    : tavik::json::Record<tavik::production_contract::ProductionNoteReaction, "ProductionNoteReaction",
                          tavik::json::strict> {
    using R = tavik::production_contract::ProductionNoteReaction;
    static constexpr auto fields = std::tuple{field<"emoji">(&R::emoji), field<"user_ids">(&R::user_ids)};
};

namespace tavik::production_contract::detail {
constexpr bool is_false(const bool& value) { return !value; }
}  // namespace tavik::production_contract::detail

// Positions 1 and 5 to 9 take their defaults when a positional form ends
// before them; the required positions after them still make it fail.
template <>
struct tavik::json::Codec<tavik::production_contract::ProductionNote>
    : tavik::json::Record<tavik::production_contract::ProductionNote, "ProductionNote", tavik::json::strict> {
    using R = tavik::production_contract::ProductionNote;
    static constexpr auto fields = std::tuple{
        field<"note_id">(&R::note_id),
        field<"version_id">(&R::version_id).with_default(),
        field<"shot_id">(&R::shot_id),
        field<"task_id">(&R::task_id),
        field<"body">(&R::body),
        field<"body_revision">(&R::body_revision).with_default().skip_if_absent(),
        field<"reactions">(&R::reactions).with_default().skip_if_absent(),
        field<"attachment_published_file_ids">(&R::attachment_published_file_ids).with_default().skip_if_absent(),
        field<"mention_user_ids">(&R::mention_user_ids).with_default().skip_if_absent(),
        field<"authored_by_agent">(&R::authored_by_agent)
            .with_default()
            .skip_if(&tavik::production_contract::detail::is_false),
        field<"status">(&R::status),
        field<"status_revision">(&R::status_revision),
        field<"author_user_id">(&R::author_user_id),
        field<"created_at">(&R::created_at),
        field<"resolved_by_user_id">(&R::resolved_by_user_id),
        field<"resolved_at">(&R::resolved_at),
    };
};

// Compiled once, in note.cpp.
TAVIK_JSON_EXTERN(tavik::production_contract::ProductionNoteReaction);
TAVIK_JSON_EXTERN(tavik::production_contract::ProductionNote);
