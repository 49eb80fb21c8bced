// The program's own avformat_open_input: found first by every library in
// the process, and opening a file moved away since this thread last opened
// it, for a short while, as the engine's producer needs between its opens.

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

namespace fs = std::filesystem;

class SourceOpenPin : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavik-open-pin-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        clip_ = dir_ / "clip.mp4";
        const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x36:rate=25 -t 0.4 -c:v libx264 '" +
                                    clip_.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // Opens `path` and answers its stream count, or -1.
    static int streams_of(const fs::path& path) {
        AVFormatContext* context = nullptr;
        if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return -1;
        const int streams = avformat_find_stream_info(context, nullptr) < 0 ? -1 : static_cast<int>(context->nb_streams);
        avformat_close_input(&context);
        return streams;
    }

    fs::path dir_;
    fs::path clip_;
};

TEST_F(SourceOpenPin, EveryLibraryFindsTheProgramsOwnOpen) {
    using OpenInput = int (*)(AVFormatContext**, const char*, const AVInputFormat*, AVDictionary**);
    EXPECT_EQ(reinterpret_cast<OpenInput>(dlsym(RTLD_DEFAULT, "avformat_open_input")), &avformat_open_input);
}

TEST_F(SourceOpenPin, AFileMovedBetweenOpensOpensOnTheSameThreadOnly) {
    ASSERT_EQ(streams_of(clip_), 1);
    fs::rename(clip_, dir_ / "moved.mp4");
    EXPECT_EQ(streams_of(clip_), 1) << "the second open of a moved file";
    int elsewhere = 0;
    std::thread([&] { elsewhere = streams_of(clip_); }).join();
    EXPECT_EQ(elsewhere, -1) << "a thread that never opened it sees it gone";
    // Another file opened meanwhile drops the pin.
    ASSERT_EQ(streams_of(dir_ / "moved.mp4"), 1);
    EXPECT_EQ(streams_of(clip_), -1);
}

TEST_F(SourceOpenPin, ANameThatExistsIsOpenedAsItStands) {
    ASSERT_EQ(streams_of(clip_), 1);
    // Replaced under its name by a file with sound as well: the new file.
    const fs::path other = dir_ / "other.mp4";
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x36:rate=25 -f lavfi -i sine -t 0.4 "
                                "-c:v libx264 -c:a aac '" + other.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::rename(other, clip_);
    EXPECT_EQ(streams_of(clip_), 2);
}

}  // namespace
