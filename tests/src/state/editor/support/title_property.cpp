#include "src/state/editor/support/title_property.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "edit/edit_command.hpp"
#include "sequence/tracks_delta.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/dispatch.hpp"

namespace tavik::test::editor {

namespace ce = commands::edit;

namespace {

// Where two JSON texts part, with some context, instead of both in full.
::testing::AssertionResult same_json(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const std::size_t from = at > 160 ? at - 160 : 0;
    return ::testing::AssertionFailure() << "JSON differs at byte " << at << "\n got: …" << got.substr(from, 360)
                                         << "\nwant: …" << want.substr(from, 360);
}

}  // namespace

void run_title_chain(std::uint64_t seed, bool measured, int steps, TitleCommandMaker make, TitleChainTally& tally) {
    FixedTitleMeasure measure;
    std::optional<ScopedTitleMeasure> installed;
    if (measured) installed.emplace(&measure);

    types::Sequence s = random_titled_sequence(seed);
    TitleDice dice(seed);
    for (int step = 0; step < steps; ++step) {
        const ce::EditCommand command = make(s, dice);
        const std::string kind(ce::kind_name(command));
        SCOPED_TRACE("step " + std::to_string(step) + ": " + ce::to_debug_string(command));
        const types::Sequence start = s;
        const std::string before = json_text(s);

        auto inverse = state::editor::SequenceEditor::apply(s, command);
        if (!inverse) {
            ++tally.refused[kind];
            EXPECT_NE(inverse.error().as<error_kind::EditRejected>(), nullptr) << inverse.error().to_string();
            ASSERT_TRUE(same_json(json_text(s), before));
            continue;
        }
        ++tally.applied[kind];
        EXPECT_FALSE(inverse->empty());

        types::Sequence undone = s;
        for (const auto& back : *inverse) {
            auto r = state::editor::SequenceEditor::apply(undone, back);
            ASSERT_TRUE(r.has_value()) << ce::to_debug_string(back) << ": " << r.error().to_string();
        }
        // Pins put back by undo (with their layer, or alone) come back at
        // the end of the pin list.
        if (std::holds_alternative<ce::RemoveLayer>(command) ||
            std::holds_alternative<ce::RemoveResponsivePin>(command)) {
            EXPECT_TRUE(same_json(json_text_pins_unordered(undone), json_text_pins_unordered(start)));
        } else {
            EXPECT_TRUE(same_json(json_text(undone), before));
        }

        ce::EditCommand recorded = command;
        commands::sequence::record_replay_ids(recorded, inverse->empty() ? nullptr : &inverse->front());
        types::Sequence replay = start;
        ASSERT_TRUE(state::editor::SequenceEditor::apply(replay, recorded).has_value());
        EXPECT_TRUE(same_json(json_text(replay), json_text(s)));
    }
}

}  // namespace tavik::test::editor
