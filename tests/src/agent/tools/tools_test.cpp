// What the agent's tools share: media handles, the outcome text of an
// applied edit, undo groups around a tool call and the `sequence-updated`
// event in its two forms.

#include "agent/tools/tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sequence/tracks_delta.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/undo.hpp"
#include "state/undo_action.hpp"
#include "types/sequence.hpp"

namespace tavik::commands::agent_tools::tools {
namespace {

using Json = nlohmann::json;

utils::Uuid uid(int n) { return *utils::Uuid::parse("00000000-0000-4000-8000-" + std::to_string(100000000000 + n)); }

types::MediaItem media(int n, std::string file_name) {
    types::MediaItem item;
    item.id = uid(n);
    item.file_name = std::move(file_name);
    return item;
}

TEST(ResolveMediaHandle, ExactThenLooseMatches) {
    const std::vector<types::MediaItem> items = {media(1, "Interview A.mov"), media(2, "Interview B.mov"),
                                                 media(3, "Ünïcode Take.wav"), media(4, "Interview A.mov.txt")};
    struct Case {
        const char* name;
        std::string handle;
        std::optional<int> found;
        std::string error;
    };
    const Case cases[] = {
        {"by id", uid(2).to_string(), 2, ""},
        {"by exact name, although another name contains it", " Interview A.mov ", 1, ""},
        {"loose, any case", "b.MOV", 2, ""},
        {"loose, Unicode case", "ÜNÏCODE", 3, ""},
        {"empty", "  ", std::nullopt, "Agent tool rejected: empty media handle"},
        {"nothing", "drone", std::nullopt, "Agent tool rejected: no media matching 'drone' in the media bin"},
        {"ambiguous", "interview", std::nullopt,
         "Agent tool rejected: 'interview' matches 3 media items (Interview A.mov, Interview B.mov, "
         "Interview A.mov.txt) \u2014 use a more specific name"},
    };
    for (const auto& c : cases) {
        const auto got = resolve_media_handle(items, c.handle);
        if (c.found) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
            EXPECT_EQ(got->id, uid(*c.found)) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().to_string(), c.error) << c.name;
        }
    }
    // Ids compare in their lower-case form only: capitals name no item.
    types::MediaItem lettered = media(5, "b-roll.mp4");
    lettered.id = *utils::Uuid::parse("abcdef01-0000-4000-8000-000000000005");
    EXPECT_TRUE(resolve_media_handle(std::vector{lettered}, "abcdef01-0000-4000-8000-000000000005"));
    const auto upper = resolve_media_handle(std::vector{lettered}, "ABCDEF01-0000-4000-8000-000000000005");
    ASSERT_FALSE(upper);
    EXPECT_EQ(upper.error().to_string(),
              "Agent tool rejected: no media matching 'ABCDEF01-0000-4000-8000-000000000005' in the media bin");

    // At most eight names are listed.
    std::vector<types::MediaItem> many;
    for (int i = 0; i < 10; ++i) many.push_back(media(10 + i, "clip" + std::to_string(i) + ".mp4"));
    const auto crowded = resolve_media_handle(many, "clip");
    ASSERT_FALSE(crowded);
    EXPECT_NE(crowded.error().to_string().find("matches 10 media items (clip0.mp4"), std::string::npos);
    EXPECT_NE(crowded.error().to_string().find("clip7.mp4) \u2014"), std::string::npos) << crowded.error().to_string();
}

TEST(Applied, JsonIsTheClipCountAndOk) {
    EXPECT_EQ(Applied{}.json(), R"({"clip_count":0,"ok":true})");
    EXPECT_EQ((Applied{12, uid(1)}.json()), R"({"clip_count":12,"ok":true})");
}

TEST(UndoGroups, NestedGroupsKeepTheOuterLabelAndCloseOnce) {
    auto state = state::app::testing::make_main_state();
    const auto depth = [&] {
        return runtime::block_on([&]() -> runtime::Task<std::size_t> {
            auto stack = co_await state->project.undo.lock();
            co_return stack->group_depth();
        }());
    };
    // Without an open group nothing happens.
    runtime::block_on(end_undo_group(*state));
    EXPECT_EQ(depth(), 0u);

    runtime::block_on(begin_undo_group(*state, "Outer"));
    runtime::block_on(begin_undo_group(*state, "Inner"));
    EXPECT_EQ(depth(), 2u);
    const auto pending = runtime::block_on([&]() -> runtime::Task<std::string> {
        auto stack = co_await state->project.undo.lock();
        co_return stack->pending_group()->label;
    }());
    EXPECT_EQ(pending, "Outer");
    runtime::block_on(end_undo_group(*state));
    runtime::block_on(end_undo_group(*state));
    EXPECT_EQ(depth(), 0u);
    // A group that recorded nothing leaves no entry, and its bookends are gone.
    const auto [entries, bookends] = runtime::block_on([&]() -> runtime::Task<std::pair<std::size_t, std::size_t>> {
        auto stack = co_await state->project.undo.lock();
        co_return std::pair{stack->size(), stack->open_bookends().size()};
    }());
    EXPECT_EQ(entries, 0u);
    EXPECT_EQ(bookends, 0u);
}

TEST(SequenceUpdated, TheWholeSequenceOrTheDeltaNeverBoth) {
    ipc::testing::FakeApp app;
    types::Sequence sequence;
    sequence.id = uid(1);
    sequence.name = "Main";
    sequence.version = 7;
    emit_sequence_updated(app, sequence);
    sequence::SequenceTracksDelta delta;
    delta.sequence_id = uid(1);
    delta.base_revision = 7;
    delta.revision = 8;
    emit_sequence_updated_delta(app, delta);

    const auto emitted = app.emitted();
    ASSERT_EQ(emitted.size(), 2u);
    for (const auto& e : emitted) {
        EXPECT_EQ(e.event, "sequence-updated");
        EXPECT_EQ(e.label, "");  // to every window
    }
    EXPECT_EQ(emitted[0].payload["sequence"]["id"], uid(1).to_string());
    EXPECT_EQ(emitted[0].payload["sequence"]["name"], "Main");
    EXPECT_EQ(emitted[0].payload["sequenceRevision"], 7);
    EXPECT_FALSE(emitted[0].payload.contains("sequenceDelta"));
    EXPECT_EQ(emitted[1].payload["sequenceDelta"]["revision"], 8);
    EXPECT_EQ(emitted[1].payload["sequenceDelta"]["base_revision"], 7);
    EXPECT_FALSE(emitted[1].payload.contains("sequence"));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools
