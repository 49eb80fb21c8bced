// The per-media checkpoint: generations, resumption, speech checks and the
// best-window search, with the sqlite3 program as an outside hand that
// corrupts what a crash or another version could leave.

#include <gtest/gtest.h>

#include <cmath>

#include "media_embeddings/checkpoint.hpp"
#include "support/scratch_dir.hpp"
#include "support/sqlite_cli.hpp"

namespace tavik::media_embeddings::checkpoint {
namespace {

namespace fs = std::filesystem;
const std::string kKey = "00ab12cd";

// A unit vector pointing mostly along `axis`, a little along `other`.
std::vector<float> along(std::size_t axis, std::size_t other = 255, float lean = 0.0f) {
    std::vector<float> v(256, 0.0f);
    v[axis] = std::sqrt(1.0f - lean * lean);
    v[other] += lean;
    return v;
}

index::Segment seg(const char* modality, std::vector<float> v, double in, double out) {
    return {modality, std::move(v), in, out};
}

speech::Transcript words(double longest = 2.0) {
    return {"hello there", "en", longest, false, std::string(speech::SPEECH_CONTRACT)};
}

class Checkpoint : public ::testing::Test {
protected:
    fs::path folder() const { return scratch_.path() / "index"; }
    fs::path file() const { return *file_path(folder(), kKey); }
    std::string sql(const std::string& statement) const { return test::sqlite_cli(file(), statement).value_or("?"); }
    Expected<Progress> append(std::int64_t position, std::vector<index::Segment> segments, bool speech = false,
                              std::optional<speech::Transcript> t = std::nullopt) {
        return append_window(folder(), kKey, position, segments, speech, t);
    }
    test::ScratchDir scratch_{"checkpoint"};
};

TEST_F(Checkpoint, MediaKeysAreCheckedBeforeAnyPathExists) {
    for (const std::string& key : {std::string(129, 'a'), std::string("ABCD"), std::string(""), std::string("../x"),
                                  std::string("12 4")}) {
        auto begun = begin_profile(folder(), key, false, false, false, 65);
        ASSERT_FALSE(begun) << key;
        EXPECT_TRUE(begun.error().is_invalid("Invalid media key"));
        EXPECT_FALSE(status(folder(), key));
    }
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(begin_profile(folder(), std::string(128, 'f'), false, false, false, 65));
    EXPECT_EQ(file().filename(), "2-914f7f89142e33e77833254d9c9b90c3cef7303b-256-00ab12cd.sqlite");
}

TEST_F(Checkpoint, WindowsAppendInOrderAndPublishAtTheEnd) {
    auto begun = begin_profile(folder(), kKey, false, false, false, 65);
    ASSERT_TRUE(begun) << begun.error().display();
    EXPECT_EQ(*begun, (Progress{0, 3, 0, 65, false, false, false}));
    EXPECT_EQ(selected_generation(folder(), kKey), 1);
    const struct {
        std::int64_t position;
        std::vector<index::Segment> segments;
    } refused[] = {
        {1, {seg("video-audio", along(1), 30, 60)}},               // out of order
        {0, {}},                                                   // nothing
        {0, {seg("video-audio", along(1), 0, 30.000001)}},         // end off by a little
        {0, {seg("video-audio", std::vector<float>(256, std::sqrt(1.02f / 256)), 0, 30)}},  // not unit length
        {0, {seg("text", along(1), 0, 30)}},                       // unknown modality
    };
    for (const auto& r : refused) {
        auto a = append(r.position, r.segments);
        ASSERT_FALSE(a);
        EXPECT_TRUE(a.error().is_invalid("Invalid or out-of-order source window")) << a.error().display();
    }
    auto twice = append(0, {seg("video-audio", along(1), 0, 30), seg("video-audio", along(2), 0, 30)});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind(), EmbeddingError::Kind::Cache);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM vectors;"), "0\n");

    ASSERT_TRUE(append(0, {seg("video-audio", along(1), 0, 30)}));
    EXPECT_FALSE(append(0, {seg("video-audio", along(1), 0, 30)}));
    auto second = append(1, {seg("video-audio", along(2), 30, 60)});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->completed, 2);
    EXPECT_TRUE(second->searchable);
    auto last = append(2, {seg("video-audio", along(3), 60, 65)});
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, (Progress{3, 3, 3, 65, false, true, false}));
    EXPECT_FALSE(append(3, {seg("video-audio", along(3), 90, 65)}));
    EXPECT_EQ(sql("SELECT active, published FROM metadata;"), "1|1\n");
}

TEST_F(Checkpoint, ARefreshKeepsAnsweringFromThePublishedGeneration) {
    ASSERT_TRUE(begin_profile(folder(), kKey, false, false, false, 60));
    ASSERT_TRUE(append(0, {seg("video-audio", along(1), 0, 30)}));
    ASSERT_TRUE(append(1, {seg("video-audio", along(2), 30, 60)}));
    auto refreshed = begin_profile(folder(), kKey, false, true, false, 60);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(*refreshed, (Progress{0, 2, 0, 60, false, true, false}));
    ASSERT_TRUE(append(0, {seg("video-audio", along(7), 0, 30)}));
    auto found = best_with_speech(folder(), kKey, along(2));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->generation, 1);
    EXPECT_FLOAT_EQ(found->score, 1.0f);
    EXPECT_EQ(found->progress.completed, 2);
    EXPECT_EQ(selected_generation(folder(), kKey), 1);
    EXPECT_EQ(status(folder(), kKey)->completed, 1);  // the new active generation
    ASSERT_TRUE(append(1, {seg("video-audio", along(8), 30, 60)}));
    EXPECT_EQ(best_with_speech(folder(), kKey, along(7))->generation, 2);
    EXPECT_EQ(sql("SELECT generation FROM generations;"), "2\n");
    EXPECT_EQ(sql("SELECT DISTINCT generation FROM vectors;"), "2\n");
    // Another duration is another item's checkpoint.
    EXPECT_TRUE(begin_profile(folder(), kKey, false, false, false, 61).error().is_invalid("Source duration differs from checkpoint"));
}

TEST_F(Checkpoint, ResumesAfterAnInterruptionAndRebuildsAForeignFile) {
    ASSERT_TRUE(begin_profile(folder(), kKey, false, false, false, 65));
    ASSERT_TRUE(append(0, {seg("video-audio", along(1), 0, 30)}));
    auto resumed = begin_profile(folder(), kKey, false, false, false, 65);
    EXPECT_EQ(resumed->completed, 1);
    sql("UPDATE metadata SET contract='1:old';");
    EXPECT_FALSE(status(folder(), kKey));
    auto rebuilt = begin_profile(folder(), kKey, false, false, false, 65);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->completed, 0);
    EXPECT_EQ(sql("SELECT contract FROM metadata;"), "2:30s:8frames:70tokens:joint:timestamps\n");
    // A half-built first generation is still the one readers select.
    ASSERT_TRUE(append(0, {seg("video-audio", along(1), 0, 30)}));
    EXPECT_EQ(selected_generation(folder(), kKey), 1);
    // Counts that disagree with the rows: not a checkpoint any more.
    sql("UPDATE generations SET segments=5;");
    EXPECT_FALSE(status(folder(), kKey));
    EXPECT_FALSE(append_window(folder(), "0000", 0, {seg("video-audio", along(1), 0, 30)}, false, std::nullopt));
    EXPECT_FALSE(fs::exists(*file_path(folder(), "0000")));
}

TEST_F(Checkpoint, SpeechChecksAndTranscripts) {
    ASSERT_TRUE(begin_profile(folder(), kKey, false, false, true, 45));
    const auto window0 = [](std::vector<float> own, std::vector<float> spoken) {
        return std::vector<index::Segment>{seg("video-audio", std::move(own), 0, 30), seg("speech", std::move(spoken), 0, 30)};
    };
    auto no_transcript = append(0, window0(along(1), along(2)), true);
    EXPECT_TRUE(no_transcript.error().is_invalid("Invalid speech window or transcript"));
    auto no_segment = append(0, {seg("video-audio", along(1), 0, 30)}, true, words());
    EXPECT_TRUE(no_segment.error().is_invalid("Invalid speech window or transcript"));
    auto too_long = append(0, window0(along(1), along(2)), true, words(30.0001));
    EXPECT_TRUE(too_long.error().is_invalid("Invalid speech window or transcript"));
    ASSERT_TRUE(append(0, window0(along(1), along(2)), true, words()));
    auto done = append(1, {seg("video-audio", along(3), 30, 45)}, true);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->speech_ready);

    auto spoken = best_with_speech(folder(), kKey, along(2));
    ASSERT_TRUE(spoken);
    EXPECT_EQ(spoken->segment.modality, "speech");
    ASSERT_TRUE(spoken->transcript);
    EXPECT_EQ(*spoken->transcript, words());
    ASSERT_EQ(spoken->windows.size(), 2u);  // one entry per position
    EXPECT_EQ(spoken->windows[0], (windows::CandidateWindow{1.0f, 0, 30, "speech"}));
    EXPECT_EQ(*json::to_text(spoken->windows[0]), R"({"score":1.0,"source_in":0.0,"source_out":30.0,"modality":"speech"})");

    // Transcripts that cannot be trusted are left out, not the match.
    for (const char* stored : {"NULL", "'{not json'", "printf('%.*c', 16385, 'x')",
                               "'{\"text\":\"hello\",\"language\":\"en\",\"maximum_contiguous_speech_seconds\":31,\"verified\":false,\"contract\":\"1:whisper-tiny-169d4a43:silero-1e261b03:vad0.5:250ms:128tokens:language-text\"}'"}) {
        sql(std::string("UPDATE speech_checks SET transcript=") + stored + " WHERE position=0;");
        auto match = best_with_speech(folder(), kKey, along(2));
        ASSERT_TRUE(match) << stored;
        EXPECT_FALSE(match->transcript) << stored;
    }
    // A generation made without speech checks is replaced, not continued.
    ASSERT_TRUE(begin_profile(folder(), "ee", false, false, false, 45));
    ASSERT_TRUE(append_window(folder(), "ee", 0, {seg("video-audio", along(1), 0, 30)}, false, std::nullopt));
    auto upgraded = begin_profile(folder(), "ee", false, false, true, 45);
    EXPECT_EQ(upgraded->completed, 0);
    EXPECT_EQ(test::sqlite_cli(*file_path(folder(), "ee"), "SELECT active FROM metadata;"), "2\n");
}

TEST_F(Checkpoint, BestWindowRulesAndRefusals) {
    ASSERT_TRUE(begin_profile(folder(), kKey, true, false, false, 5));
    auto image = append(0, {seg("image", along(4), 0, 0)});
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->speech_ready);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM speech_generations;"), "0\n");

    ASSERT_TRUE(begin_profile(folder(), "ff", false, false, false, 90));
    const auto add = [&](std::int64_t p, std::vector<index::Segment> s) { return append_window(folder(), "ff", p, s, false, std::nullopt); };
    // Positions 0 and 2 score the same; within position 1, "audio" sorts first.
    ASSERT_TRUE(add(0, {seg("video-audio", along(1, 0, 0.6f), 0, 30)}));
    ASSERT_TRUE(add(1, {seg("video", along(0, 1, 0.3f), 30, 60), seg("audio", along(0, 1, 0.3f), 30, 60)}));
    ASSERT_TRUE(add(2, {seg("video-audio", along(2, 0, 0.6f), 60, 90)}));
    auto found = best_with_speech(folder(), "ff", along(0));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->segment.modality, "audio");
    EXPECT_EQ(found->segment.source_in, 30);
    ASSERT_EQ(found->windows.size(), 3u);
    EXPECT_EQ(found->windows[0].source_in, 30);
    EXPECT_EQ(found->windows[1].source_in, 0);  // equal scores: lower position first
    EXPECT_EQ(found->windows[2].source_in, 60);

    EXPECT_FALSE(best_with_speech(folder(), "ff", std::vector<float>(256, std::sqrt(0.98f / 256))));
    EXPECT_FALSE(best_with_speech(folder(), "ff", std::vector<float>(255, std::sqrt(1.0f / 255))));
    test::sqlite_cli(*file_path(folder(), "ff"), "UPDATE vectors SET vector=zeroblob(1024) WHERE position=2;");
    EXPECT_FALSE(best_with_speech(folder(), "ff", along(0)));  // one corrupt row: no partial answer
}

}  // namespace
}  // namespace tavik::media_embeddings::checkpoint
