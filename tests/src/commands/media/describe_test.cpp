// The AI description of a bin item through the dispatcher: what is replaced,
// what an omitted transcript keeps, and the exact-id lookup.

#include "commands/media/describe.hpp"

#include <gtest/gtest.h>

#include "src/commands/project/project_window_fixture.hpp"

namespace tavik::commands::media::describe {
namespace {

using project::window_testing::fixed_id;

class UpdateMediaDescription : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&register_commands});
        edit([&](types::ProjectState& p) {
            p.media_items = {item_at(1, root_ / "a.mov"), item_at(2, root_ / "b.mov")};
            p.media_items[1].description = "old";
            p.media_items[1].tags = {"x", "y"};
            p.media_items[1].transcript = "kept";
            p.is_dirty = false;
        });
    }
    nlohmann::json args(std::string id, std::string description, std::vector<std::string> tags) {
        return {{"mediaId", std::move(id)}, {"description", std::move(description)}, {"tags", std::move(tags)}};
    }
};

TEST_F(UpdateMediaDescription, ReplacesDescriptionAndTagsAndKeepsAnOmittedTranscript) {
    const auto answer = ok("update_media_description", args(fixed_id(2).to_string(), "", {}));
    auto p = project();
    const auto& item = p.media_items[1];
    EXPECT_EQ(item.description, std::optional<std::string>(""));
    EXPECT_TRUE(item.tags.empty());
    EXPECT_EQ(item.transcript, std::optional<std::string>("kept"));
    EXPECT_TRUE(p.is_dirty);
    EXPECT_EQ(answer, nlohmann::json::parse(json::to_text(item).value()));
    EXPECT_EQ(p.media_items[0].description, std::nullopt);

    auto with_transcript = args(fixed_id(2).to_string(), "A beach at dusk", {"beach", "dusk"});
    with_transcript["transcript"] = "";
    ok("update_media_description", with_transcript);
    p = project();
    EXPECT_EQ(p.media_items[1].description, std::optional<std::string>("A beach at dusk"));
    EXPECT_EQ(p.media_items[1].tags, (std::vector<std::string>{"beach", "dusk"}));
    EXPECT_EQ(p.media_items[1].transcript, std::optional<std::string>(""));
}

TEST_F(UpdateMediaDescription, OnlyTheExactLowerCaseIdFindsTheItem) {
    // An id with letters, so that upper case differs from it.
    const std::string lettered = "abcdef00-0000-4000-8000-000000000002";
    edit([&](types::ProjectState& p) { p.media_items[1].id = *utils::Uuid::parse(lettered); });
    std::string upper = lettered;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& id : {upper, std::string("abcdef00000040008000000000000002"), fixed_id(9).to_string()}) {
        EXPECT_EQ(refused("update_media_description", args(id, "d", {"t"})),
                  "MediaNotFound: {\"media_id\":\"" + id + "\",\"path\":\"\"}");
    }
    const auto p = project();
    EXPECT_EQ(p.media_items[1].description, std::optional<std::string>("old"));
    EXPECT_FALSE(p.is_dirty);
}

}  // namespace
}  // namespace tavik::commands::media::describe
