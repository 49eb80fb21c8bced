#include "audio/audio_proxy.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_files.hpp"
#include "support/scratch_dir.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::audio_proxy {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(AudioProxyCache, NamedAfterPathSizeAndModificationTime) {
    test::ScratchDir scratch("proxy-name");
    const fs::path source = scratch.path() / "a.wav";
    write_text(source, "12345");
    auto first = proxy_path(source);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->parent_path(), *utils::cache_dir() / "tavik_audio_proxy_cache");
    EXPECT_EQ(first->extension(), ".wav");
    EXPECT_EQ(first->stem().native().size(), 64u);
    EXPECT_EQ(*proxy_path(source), *first);

    const fs::path spelt = scratch.path() / "." / "a.wav";
    EXPECT_NE(*proxy_path(spelt), *first);  // another path to the same file
    fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5));
    const auto touched = *proxy_path(source);
    EXPECT_NE(touched, *first);
    write_text(source, "123456");
    EXPECT_NE(*proxy_path(source), touched);

    auto missing = proxy_path(scratch.path() / "none.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(audio_files::error_reason(missing.error()).rfind("stat failed for " + (scratch.path() / "none.wav").string(), 0), 0u);

    const auto partial = partial_path(*first);
    EXPECT_EQ(partial.parent_path(), first->parent_path());
    const std::string name = partial.filename().string();
    EXPECT_EQ(name.rfind(first->stem().string() + ".", 0), 0u);
    EXPECT_TRUE(name.ends_with(".partial.wav")) << name;
    EXPECT_NE(partial_path(*first), partial);
    EXPECT_EQ(partial_path("/c/\xff.wav").filename().string().rfind("audio-proxy.", 0), 0u);  // not UTF-8
}

TEST(AudioProxyCache, CachedEntryIsExaminedWithoutFollowingLinks) {
    test::ScratchDir scratch("proxy-valid");
    const fs::path dir = scratch.path();
    write_text(dir / "good.wav", "RIFF");
    write_text(dir / "target.wav", "RIFF");
    fs::create_symlink(dir / "target.wav", dir / "link.wav");
    fs::create_directory(dir / "folder.wav");
    std::ofstream(dir / "empty.wav");

    EXPECT_EQ(has_valid_cached_proxy(dir / "good.wav"), Result<bool>(true));
    EXPECT_EQ(has_valid_cached_proxy(dir / "none.wav"), Result<bool>(false));
    EXPECT_EQ(has_valid_cached_proxy(dir / "empty.wav"), Result<bool>(false));
    EXPECT_FALSE(fs::exists(dir / "empty.wav"));
    for (const char* name : {"link.wav", "folder.wav"}) {
        auto got = has_valid_cached_proxy(dir / name);
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error(), TavikError::io("audio proxy cache entry is not a regular file: " + (dir / name).string()));
    }
}

TEST(AudioProxyCache, CommitMovesThePartialOrAcceptsAnEarlierWinner) {
    test::ScratchDir scratch("proxy-commit");
    const fs::path dir = scratch.path();
    write_text(dir / "a.partial.wav", "RIFF");
    ASSERT_TRUE(commit_proxy(dir / "a.partial.wav", dir / "a.wav"));
    EXPECT_TRUE(fs::exists(dir / "a.wav"));
    EXPECT_FALSE(fs::exists(dir / "a.partial.wav"));

    // A partial that vanished: the proxy that exists is taken as the winner.
    EXPECT_TRUE(commit_proxy(dir / "gone.partial.wav", dir / "a.wav"));
    auto none = commit_proxy(dir / "gone.partial.wav", dir / "b.wav");
    ASSERT_FALSE(none);
    EXPECT_EQ(audio_files::error_reason(none.error()).rfind("rename proxy failed: ", 0), 0u);
}

TEST(AudioProxyCache, ProxyForSourcesOnlyInTheCacheFolder) {
    test::ScratchDir scratch("proxy-sources");
    const fs::path a = scratch.path() / "a.wav", b = scratch.path() / "b.wav";
    write_text(a, "aa");
    write_text(b, "bb");
    const auto proxy_a = *proxy_path(a);
    fs::create_directories(proxy_a.parent_path());
    const std::vector<fs::path> both = {scratch.path() / "missing.wav", b, a};
    const std::vector<fs::path> only_b = {b};

    EXPECT_TRUE(is_proxy_for_sources(proxy_a, both));
    EXPECT_FALSE(is_proxy_for_sources(proxy_a, only_b));
    EXPECT_FALSE(is_proxy_for_sources(proxy_a, {}));
    EXPECT_FALSE(is_proxy_for_sources(scratch.path() / proxy_a.filename(), both));
    fs::path other_ext = proxy_a;
    other_ext.replace_extension(".mp3");
    EXPECT_FALSE(is_proxy_for_sources(other_ext, both));
    EXPECT_FALSE(is_proxy_for_sources(proxy_a.parent_path() / "x" / ".." / proxy_a.filename(), both));
}

}  // namespace
}  // namespace tavik::commands::audio_proxy
