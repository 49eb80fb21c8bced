#pragma once
// Small helpers shared by the sequence editor's family tests: what an
// outcome says, undo through the editor, and the round trip and refusal
// checks.

#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/clip_lookup.hpp"
#include "edit/edit_command.hpp"
#include "state/editor/dispatch.hpp"

namespace tavik::state::editor::planner_test {

inline std::string message_of(const EditOutcome& outcome) {
    if (outcome) return "<success>";
    if (const auto* r = outcome.error().as<error_kind::EditRejected>()) return r->reason;
    if (const auto* i = outcome.error().as<error_kind::Internal>()) return "internal: " + i->text;
    return outcome.error().to_string();
}

// "ok", or the reason a check refused.
inline std::string outcome(const std::expected<void, TavikError>& r) {
    if (r) return "ok";
    const auto* e = r.error().as<error_kind::EditRejected>();
    return e ? e->reason : r.error().to_string();
}

inline types::clip::ClipItem& clip_of(types::Sequence& s, const utils::Uuid& id) {
    const auto at = find_clip(s, id);
    EXPECT_TRUE(at.has_value()) << id.to_string();
    return s.tracks[at->track].clips[at->clip];
}

inline types::clip::Clip& media_of(types::Sequence& s, const utils::Uuid& id) {
    return *clip_of(s, id).get_if<types::clip::Clip>();
}

// Applies the inverse list first to last through the editor; every step
// must succeed.
inline void undo(types::Sequence& s, const InverseList& inverse) {
    for (std::size_t i = 0; i < inverse.size(); ++i) {
        auto r = SequenceEditor::apply(s, inverse[i]);
        ASSERT_TRUE(r.has_value()) << "inverse step " << i << " " << commands::edit::to_debug_string(inverse[i]) << ": "
                                   << message_of(r);
    }
}

// The command succeeds, and its inverse list gives the start back.
inline InverseList expect_round_trip(types::Sequence& s, const EditCommand& command) {
    const std::string before = test::editor::json_text(s);
    auto r = SequenceEditor::apply(s, command);
    EXPECT_TRUE(r.has_value()) << message_of(r);
    if (!r) return {};
    types::Sequence undone = s;
    undo(undone, *r);
    EXPECT_EQ(test::editor::json_text(undone), before);
    return std::move(*r);
}

// The command is refused with `message` and the sequence stays as it was.
inline void expect_refused(types::Sequence& s, const EditCommand& command, const std::string& message) {
    const std::string before = test::editor::json_text(s);
    EXPECT_EQ(message_of(SequenceEditor::apply(s, command)), message);
    EXPECT_EQ(test::editor::json_text(s), before);
}

}  // namespace tavik::state::editor::planner_test
