// Windows sampled through the real MLT runtime from ffmpeg-made clips: the
// PNG frames and 16 kHz samples the embedding worker will read.

#include <gtest/gtest.h>

#include <fstream>

#include "media_embeddings/policy.hpp"
#include "media_embeddings/sampling.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/media.hpp"

namespace tavik::media_embeddings::sampling {
namespace {

namespace fs = std::filesystem;

class SamplingRealRuntime : public ::testing::Test {
protected:
    types::MediaItem made(const char* name, const std::string& arguments) {
        const fs::path file = scratch_.path() / name;
        if (!test::make_media_with_ffmpeg(file, arguments)) return {};
        auto item = test::probe_media_item(file);
        return item.value_or(types::MediaItem{});
    }
    fs::path scratch() const { return scratch_.path() / "windows"; }
    std::size_t leftovers() const {
        std::error_code ec;
        return std::distance(fs::directory_iterator(scratch(), ec), fs::directory_iterator());
    }
    test::ScratchDir scratch_{"sampling"};
};

TEST_F(SamplingRealRuntime, VideoWithSoundGivesFramesAndSamples) {
    auto clip = made("clip.mp4", "-f lavfi -i testsrc2=size=640x360:rate=25:duration=65 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=48000:duration=65 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
    ASSERT_FALSE(clip.file_path.empty()) << "ffmpeg could not make the clip";
    const auto& runtime = mlt::test::real_runtime();
    auto window = policy::window_at(false, 2, clip.media_info.duration);
    ASSERT_TRUE(window);
    auto sample = extract(runtime, clip, scratch(), window->start, window->end);
    ASSERT_TRUE(sample) << sample.error().display();
    EXPECT_FALSE(sample->image);
    ASSERT_EQ(sample->frames.size(), 5u);
    EXPECT_EQ(sample->frame_times.front(), 60.5);
    EXPECT_EQ(sample->frames[0].filename(), "0.png");
    const auto dims = test::shell_output("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                                         test::shell_quote(sample->frames[4].string()));
    EXPECT_EQ(dims, "512,288\n");
    ASSERT_TRUE(sample->pcm);
    const auto samples = fs::file_size(*sample->pcm) / 4;
    EXPECT_NEAR(static_cast<double>(samples), (window->end - window->start) * 16000, 16000 * 0.05);
    // The sine is there: the samples are loud, not silence.
    std::ifstream in(*sample->pcm, std::ios::binary);
    std::vector<float> pcm(samples);
    in.read(reinterpret_cast<char*>(pcm.data()), static_cast<std::streamsize>(samples * 4));
    double energy = 0;
    for (float v : pcm) energy += double(v) * v;
    EXPECT_GT(energy / static_cast<double>(samples), 0.001);
    const fs::path folder = sample->folder();
    *sample = Sample();
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(SamplingRealRuntime, StillsSilentVideoAndSoundOnly) {
    const auto& runtime = mlt::test::real_runtime();
    auto still = made("still.png", "-f lavfi -i color=c=red:size=320x240 -frames:v 1");
    ASSERT_FALSE(still.file_path.empty());
    auto image = extract(runtime, still, scratch(), 0, 0);
    ASSERT_TRUE(image) << image.error().display();
    EXPECT_TRUE(image->image);
    EXPECT_EQ(image->frame_times, (std::vector<double>{0.0}));
    EXPECT_FALSE(image->pcm);

    auto silent = made("silent.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -c:v libx264 -pix_fmt yuv420p");
    auto video = extract(runtime, silent, scratch(), 0, silent.media_info.duration);
    ASSERT_TRUE(video) << video.error().display();
    EXPECT_EQ(video->frames.size(), 3u);
    EXPECT_FALSE(video->pcm);

    auto tone = made("tone.wav", "-f lavfi -i sine=frequency=300:sample_rate=44100:duration=2");
    auto sound = extract(runtime, tone, scratch(), 0, tone.media_info.duration);
    ASSERT_TRUE(sound) << sound.error().display();
    EXPECT_TRUE(sound->frames.empty());
    EXPECT_TRUE(sound->pcm);

    auto nothing = tone;
    nothing.media_info.has_audio = false;
    const auto before = leftovers();
    auto empty = extract(runtime, nothing, scratch(), 0, 2);
    ASSERT_FALSE(empty);
    // The source timeline already refuses media with neither picture nor
    // sound; either way nothing is left in the scratch folder.
    EXPECT_EQ(empty.error().kind(), EmbeddingError::Kind::Invalid) << empty.error().display();
    EXPECT_EQ(leftovers(), before);
}

}  // namespace
}  // namespace tavik::media_embeddings::sampling
