#include "audio/audio_files.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::commands::audio_files {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct ::stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST(AudioFilesFolder, MadePrivateAndOnlyUsedWhenStillPrivate) {
    test::ScratchDir scratch("audio-folder");
    const fs::path fresh = scratch.path() / "a" / "tavik_stt_audio";
    ASSERT_TRUE(private_folder(fresh, "create STT temp directory"));
    EXPECT_TRUE(S_ISDIR(mode_of(fresh)));
    EXPECT_EQ(mode_of(fresh) & 0777, 0700u);
    EXPECT_TRUE(private_folder(fresh, "create STT temp directory"));  // used again as it is

    const fs::path shared = scratch.path() / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0770);
    const fs::path link = scratch.path() / "link";
    fs::create_directory_symlink(fresh, link);
    const fs::path file = scratch.path() / "file";
    std::ofstream(file) << "x";
    for (const auto& refused : {shared, link, file}) {
        auto got = private_folder(refused, "create STT temp directory");
        ASSERT_FALSE(got) << refused;
        ASSERT_NE(got.error().as<error_kind::Io>(), nullptr);
        EXPECT_EQ(error_reason(got.error()).rfind("create STT temp directory: ", 0), 0u) << error_reason(got.error());
    }
    EXPECT_EQ(mode_of(shared) & 0777, 0770u);  // refused, not repaired behind the user's back
}

}  // namespace
}  // namespace tavik::commands::audio_files
