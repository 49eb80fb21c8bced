#include "filter_subtitle_feed.hpp"
#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::module::test {
namespace {

struct Published {
    std::string lang;
    int start = -2;
    int end = -2;
    std::string text;
};

class SubtitleFeed : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        filter_ = mlt_factory_filter(nullptr, "tavik.subtitle_feed", nullptr);
        ASSERT_NE(filter_, nullptr);
        set_cues(filter_, cues_, 3);
    }
    void TearDown() override { mlt_filter_close(filter_); }

    static void set_cues(mlt_filter filter, tavik_subtitle_cue* cues, int count) {
        mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
        mlt_properties_set_int(properties, "tavik.cue_count", count);
        mlt_properties_set_data(properties, "tavik.cues", cues, 0, nullptr, nullptr);
    }

    // Runs the filters over a fresh frame at `position` and reads the entry.
    static Published publish(std::initializer_list<mlt_filter> filters, int position, const char* feed = "0",
                             int in = 0) {
        mlt_frame frame = mlt_frame_init(nullptr);
        mlt_frame_set_position(frame, position);
        mlt_properties_set_position(MLT_FRAME_PROPERTIES(frame), "in", in);
        for (mlt_filter filter : filters) {
            mlt_filter_process(filter, frame);
        }
        Published out;
        auto subtitles = static_cast<mlt_properties>(
            mlt_properties_get_data(MLT_FRAME_PROPERTIES(frame), "subtitles", nullptr));
        auto entry = subtitles != nullptr ? static_cast<mlt_properties>(mlt_properties_get_data(subtitles, feed, nullptr))
                                          : nullptr;
        if (entry != nullptr) {
            out.lang = mlt_properties_get(entry, "lang");
            out.start = mlt_properties_get_position(entry, "start");
            out.end = mlt_properties_get_position(entry, "end");
            out.text = mlt_properties_get(entry, "text");
        }
        mlt_frame_close(frame);
        return out;
    }

    tavik_subtitle_cue cues_[3] = {{10, 20, "first"}, {20, 25, nullptr}, {40, 50, "third"}};
    mlt_filter filter_ = nullptr;
};

TEST_F(SubtitleFeed, PublishesTheCueShowingAtEachFrame) {
    struct Case {
        int position;
        int start;
        int end;
        const char* text;
    };
    const Case cases[] = {{9, -1, -1, ""},     {10, 10, 20, "first"}, {19, 10, 20, "first"}, {20, 20, 25, ""},
                          {25, -1, -1, ""},    {39, -1, -1, ""},      {40, 40, 50, "third"}, {50, -1, -1, ""}};
    for (const Case& c : cases) {
        const Published p = publish({filter_}, c.position);
        EXPECT_EQ(p.lang, "und") << c.position;
        EXPECT_EQ(p.start, c.start) << c.position;
        EXPECT_EQ(p.end, c.end) << c.position;
        EXPECT_EQ(p.text, c.text) << c.position;
    }
}

TEST_F(SubtitleFeed, PositionsAreRelativeToTheFramesInPoint) {
    tavik_subtitle_cue cue{150, 200, "late"};
    set_cues(filter_, &cue, 1);
    const Published p = publish({filter_}, 160, "0", 100);
    EXPECT_EQ(p.start, 50);
    EXPECT_EQ(p.end, 100);
    EXPECT_EQ(publish({filter_}, 160, "0", -5).start, 150); // a negative in counts as 0
}

TEST_F(SubtitleFeed, TwoFeedsPublishSideBySide) {
    mlt_filter second = mlt_factory_filter(nullptr, "tavik.subtitle_feed", nullptr);
    ASSERT_NE(second, nullptr);
    tavik_subtitle_cue other{0, 100, "hallo"};
    set_cues(second, &other, 1);
    mlt_properties_set(MLT_FILTER_PROPERTIES(second), "feed", "1");
    mlt_properties_set(MLT_FILTER_PROPERTIES(second), "lang", "deu");
    EXPECT_EQ(publish({filter_, second}, 12, "0").text, "first");
    const Published p = publish({filter_, second}, 12, "1");
    EXPECT_EQ(p.text, "hallo");
    EXPECT_EQ(p.lang, "deu");
    mlt_filter_close(second);
}

TEST_F(SubtitleFeed, MissingOrShortCueDataPublishesNoCue) {
    set_cues(filter_, cues_, 0);
    EXPECT_EQ(publish({filter_}, 12).start, -1);
    mlt_properties_set_data(MLT_FILTER_PROPERTIES(filter_), "tavik.cues", nullptr, 0, nullptr, nullptr);
    mlt_properties_set_int(MLT_FILTER_PROPERTIES(filter_), "tavik.cue_count", 3);
    EXPECT_EQ(publish({filter_}, 12).start, -1);
    // A count beyond the array's stated size is bounded by that size.
    mlt_properties_set_data(MLT_FILTER_PROPERTIES(filter_), "tavik.cues", cues_, sizeof(tavik_subtitle_cue), nullptr,
                            nullptr);
    mlt_properties_set_int(MLT_FILTER_PROPERTIES(filter_), "tavik.cue_count", 1000);
    EXPECT_EQ(publish({filter_}, 12).text, "first");
    EXPECT_EQ(publish({filter_}, 45).start, -1);
}

} // namespace
} // namespace tavik::module::test
