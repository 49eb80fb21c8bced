#include "commands/media/text_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::media {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string rejection(const Result<void>& result) {
    if (result) return "<ok>";
    const auto* rejected = result.error().as<error_kind::EditRejected>();
    return rejected != nullptr ? rejected->reason : "<" + std::string(result.error().code()) + ">";
}

TEST(ReplaceTextFile, ChecksKindSizeAndDigest) {
    test::ScratchDir scratch("replace-text-file");
    const fs::path file = scratch.path() / "index.html";
    put(file, "old");
    ::chmod(file.c_str(), 0640);

    EXPECT_TRUE(is_text_file("NOTES.MD"));
    EXPECT_TRUE(is_text_file("a.Json"));
    EXPECT_FALSE(is_text_file("c.xml"));
    EXPECT_FALSE(is_text_file(".md"));
    const fs::path xml = scratch.path() / "c.xml";
    put(xml, "x");
    EXPECT_EQ(rejection(replace_text_file(xml, "y", std::nullopt)), "unsupported text file extension: " + xml.string());

    // The digest of the current text lets the write through; any other
    // digest, the same one in upper case included, does not.
    std::string upper = utils::sha256_hex("old");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(rejection(replace_text_file(file, "new", upper)),
              "File changed since it was read; read it again before writing");
    EXPECT_EQ(slurp(file), "old");
    EXPECT_EQ(rejection(replace_text_file(file, "new", utils::sha256_hex("old"))), "<ok>");
    EXPECT_EQ(slurp(file), "new");
    EXPECT_EQ(rejection(replace_text_file(file, "last", std::nullopt)), "<ok>");
    EXPECT_EQ(slurp(file), "last");

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    EXPECT_EQ(rejection(replace_text_file(file, std::string(kInlineEditorLimit + 1, 'x'), std::nullopt)),
              "text file exceeds the inline editor limit");
    EXPECT_EQ(rejection(replace_text_file(file, std::string(kInlineEditorLimit, 'x'), std::nullopt)), "<ok>");
    EXPECT_EQ(rejection(replace_text_file(scratch.path() / "missing.html", "x", std::nullopt)), "<Io>");
    EXPECT_FALSE(fs::exists(scratch.path() / "missing.html"));

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.path())) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"c.xml", "index.html"}));
}

TEST(ReplaceTextFile, OneOfManyWritersExpectingTheSameTextWins) {
    test::ScratchDir scratch("replace-text-race");
    const fs::path file = scratch.path() / "g.html";
    for (int round = 0; round < 20; ++round) {
        put(file, "base");
        const std::string expected = utils::sha256_hex("base");
        std::atomic<int> wins{0};
        std::vector<std::thread> writers;
        for (int i = 0; i < 4; ++i) {
            writers.emplace_back([&, i] {
                if (replace_text_file(file, "writer " + std::to_string(i), expected)) ++wins;
            });
        }
        for (auto& writer : writers) writer.join();
        ASSERT_EQ(wins.load(), 1) << "round " << round;
    }
}

TEST(TextFileWatcher, NotifyWriteNeverFails) {
    test::ScratchDir scratch("text-file-watcher");
    TextFileWatcher watcher;
    put(scratch.path() / "a.md", "x");
    runtime::block_on(watcher.notify_write(scratch.path() / "a.md"));
    runtime::block_on(watcher.notify_write(scratch.path() / "gone.md"));
    EXPECT_TRUE(watcher.is_idle());
}

}  // namespace
}  // namespace tavik::commands::media
