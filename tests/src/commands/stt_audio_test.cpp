#include "commands/stt_audio.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/scratch_dir.hpp"
#include "utils/user_dirs.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::stt_audio {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) { std::ofstream(path) << "opus"; }

TEST(SttAudioOwnership, OnlyUuidOpusFilesDirectlyInTheFolder) {
    auto dir = ensure_stt_dir("create STT temp directory");
    ASSERT_TRUE(dir) << dir.error().to_string();
    EXPECT_EQ(*dir, *utils::cache_dir() / "tavik_stt_audio");
    struct ::stat st {};
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string id = utils::Uuid::v4().to_string();
    test::ScratchDir elsewhere("stt-elsewhere");
    fs::create_directory_symlink(*dir, elsewhere.path() / "link");
    struct Case {
        fs::path path;
        bool owned;
    };
    const Case cases[] = {
        {*dir / (id + ".opus"), true},
        {fs::path(dir->string() + "//") / (id + ".opus"), true},
        {*dir / (id + ".partial.opus"), false},
        {*dir / "notes.opus", false},
        {*dir / (id + ".wav"), false},
        {*dir / (id + ".OPUS"), false},
        {elsewhere.path() / (id + ".opus"), false},
        {elsewhere.path() / "link" / (id + ".opus"), false},
        {*dir / "sub" / ".." / (id + ".opus"), false},
        {fs::path(id + ".opus"), false},
        {*dir, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_owned_stt_audio_path(c.path), c.owned) << c.path;
}

TEST(SttAudioOwnership, CleanupRemovesOwnedFilesAndRefusesEverythingElse) {
    auto dir = ensure_stt_dir("create STT temp directory");
    ASSERT_TRUE(dir);
    const fs::path owned = *dir / (utils::Uuid::v4().to_string() + ".opus");
    const fs::path partial = *dir / (utils::Uuid::v4().to_string() + ".partial.opus");
    touch(owned);
    touch(partial);
    test::ScratchDir elsewhere("stt-cleanup");
    const fs::path outside = elsewhere.path() / (utils::Uuid::v4().to_string() + ".opus");
    touch(outside);

    EXPECT_TRUE(runtime::block_on(cleanup_stt_audio(owned.string())));
    EXPECT_FALSE(fs::exists(owned));
    EXPECT_TRUE(runtime::block_on(cleanup_stt_audio(owned.string())));  // already gone

    for (const auto& refused : {partial, outside, *dir / "x" / ".." / owned.filename()}) {
        auto got = runtime::block_on(cleanup_stt_audio(refused.string()));
        ASSERT_FALSE(got) << refused;
        EXPECT_EQ(got.error(), TavikError::edit_rejected("refusing to remove a path outside Tavik's STT temp directory"));
    }
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_TRUE(fs::exists(outside));
    fs::remove(partial);
}

TEST(SttAudioOwnership, SweepRemovesOnlyStaleOwnedRegularFiles) {
    test::ScratchDir scratch("stt-sweep");
    const fs::path dir = scratch.path();
    const auto now = fs::file_time_type::clock::now();
    const auto old = now - STALE_AGE - std::chrono::hours(1);
    auto make = [&](const std::string& name, fs::file_time_type when) {
        touch(dir / name);
        fs::last_write_time(dir / name, when);
        return dir / name;
    };
    const auto stale = make(utils::Uuid::v4().to_string() + ".opus", old);
    const auto fresh = make(utils::Uuid::v4().to_string() + ".opus", now);
    const auto stale_partial = make(utils::Uuid::v4().to_string() + ".partial.opus", old);
    const auto stale_other = make("keep.opus", old);
    const fs::path link = dir / (utils::Uuid::v4().to_string() + ".opus");
    fs::create_symlink(stale_other, link);
    fs::create_directory(dir / (utils::Uuid::v4().to_string() + ".opus"));

    EXPECT_EQ(sweep_stale_stt_audio(dir, now - STALE_AGE), 1u);
    EXPECT_FALSE(fs::exists(stale));
    for (const auto& kept : {fresh, stale_partial, stale_other}) EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(sweep_stale_stt_audio(dir / "gone", now), 0u);
}

}  // namespace
}  // namespace tavik::commands::stt_audio
