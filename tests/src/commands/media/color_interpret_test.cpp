// set_media_color_interpretation through the dispatcher: the override is
// set and removed beside the probed source, ids compare as lower-case text,
// and only a change marks the project and its media index.

#include "commands/media/color_interpret.hpp"

#include <gtest/gtest.h>

#include "src/commands/media_frame_command_fixture.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::media::color_interpret {
namespace {

class ColorInterpretation : public commands::testing::MediaFrameCommandTest {
protected:
    void SetUp() override {
        MediaFrameCommandTest::SetUp();
        ASSERT_TRUE(register_commands(dispatcher_));
        probed_.primaries = types::ColorPrimaries::Bt2020;
        probed_.transfer = types::ColorTransfer::Hlg;
        media_ = item((dir_.path() / "hlg.mov").string(), 1920, 1080);
        media_.color.source = probed_;
        add_to_bin(media_);
    }
    std::string set(const std::string& id, nlohmann::json interpretation) {
        return ipc::testing::show(call(dispatcher_, "set_media_color_interpretation",
                                       {{"mediaId", id}, {"interpretation", std::move(interpretation)}}));
    }
    types::MediaItem stored() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<types::MediaItem> {
            co_return (co_await s.project.project.read())->media_items.front();
        }(*state_));
    }
    bool marked() {
        const bool index = runtime::block_on(state_->project.dirty->marks()).media_index;
        const bool unsaved = runtime::block_on([](state::app::AppState& s) -> runtime::Task<bool> {
            co_return (co_await s.project.project.read())->is_dirty;
        }(*state_));
        EXPECT_EQ(index, unsaved);
        return index && unsaved;
    }

    ipc::CommandDispatcher dispatcher_;
    types::ColorSpace probed_;
    types::MediaItem media_;
};

TEST_F(ColorInterpretation, TheOverrideIsSetAndRemovedBesideTheSource) {
    const nlohmann::json pq = {{"primaries", "bt2020"}, {"transfer", "pq"}, {"range", "full"},
                               {"hdr", {{"max_cll_nits", 1000.0}}}};
    const std::string answer = set(media_.id.to_string(), pq);
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    types::MediaItem updated = stored();
    ASSERT_TRUE(updated.color.interpretation);
    EXPECT_EQ(updated.color.interpretation->transfer, types::ColorTransfer::Pq);
    EXPECT_EQ(updated.color.interpretation->range, types::ColorRange::Full);
    ASSERT_TRUE(updated.color.interpretation->hdr);
    EXPECT_EQ(updated.color.interpretation->hdr->max_cll_nits, 1000.0);
    EXPECT_EQ(updated.color.source, probed_);
    EXPECT_EQ(answer, "json:" + *json::to_text(updated));
    EXPECT_TRUE(marked());

    const std::string removed = set(media_.id.to_string(), nullptr);
    updated = stored();
    EXPECT_FALSE(updated.color.interpretation);
    EXPECT_EQ(updated.color.source, probed_);
    EXPECT_EQ(removed, "json:" + *json::to_text(updated));
}

TEST_F(ColorInterpretation, AnIdInAnotherFormNamesNoItemAndChangesNothing) {
    std::string upper = media_.id.to_string();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& id : {upper, media_.id.to_simple_string(), std::string("not-an-id")}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(set(id, {{"primaries", "bt709"}, {"transfer", "bt1886"}, {"range", "limited"}}),
                  error("MediaNotFound", {{"media_id", id}, {"path", ""}}));
    }
    EXPECT_FALSE(stored().color.interpretation);
    EXPECT_FALSE(marked());
}

}  // namespace
}  // namespace tavik::commands::media::color_interpret
