#include "mlt_engine/compiler/graphics_assets.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/support/rgba_asset_reader.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

namespace fs = std::filesystem;
using test::read_rgba_asset;
using test::ReadRgbaAsset;

class GraphicsAssetsTest : public ::testing::Test {
protected:
    test::ScratchDir scratch_{"graphics-assets"};
    fs::path folder_ = scratch_.path() / "cache" / "nested";
    test::ScopedEnv env_{"TAVIK_MLT_TEXT_CACHE_DIR", folder_.string()};

    std::vector<fs::path> entries() const {
        std::vector<fs::path> out;
        if (!fs::exists(folder_)) return out;
        for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path());
        return out;
    }
};

// The key as b3sum computes it over the same input, written to a file.
std::string b3sum_of(const fs::path& scratch, const std::vector<std::uint8_t>& input) {
    const fs::path file = scratch / "key-input";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    auto out = test::shell_output("b3sum --no-names " + test::shell_quote(file.string()));
    return out ? out->substr(0, 64) : std::string();
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
void append_u32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int s = 0; s < 32; s += 8) v.push_back(std::uint8_t(x >> s));
}

TEST_F(GraphicsAssetsTest, SinglePictureBytesNameAndReuse) {
    const RgbaPicture pixels{1, 2, 3, 4, 5, 6, 7, 8};
    auto path = write_rgba_asset(pixels, 2, 1, "layer");
    ASSERT_TRUE(path) << path.error().message();

    // The missing folder is made, private.
    struct stat info {};
    ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::vector<std::uint8_t> expected = bytes_of("TAVKRGBA");
    append_u32(expected, 2);
    append_u32(expected, 1);
    expected.insert(expected.end(), pixels.begin(), pixels.end());
    EXPECT_EQ(test::file_bytes(*path), expected);  // 24 bytes
    ASSERT_EQ(expected.size(), 24u);

    std::vector<std::uint8_t> key_input = bytes_of("TAVKRGBA-v1");
    append_u32(key_input, 2);
    append_u32(key_input, 1);
    key_input.insert(key_input.end(), pixels.begin(), pixels.end());
    EXPECT_EQ(path->filename().string(), b3sum_of(scratch_.path(), key_input) + ".srgba");

    // A second write finds the file and leaves it alone.
    struct stat before {};
    ASSERT_EQ(::stat(path->c_str(), &before), 0);
    auto again = write_rgba_asset(pixels, 2, 1, "layer");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *path);
    struct stat after {};
    ASSERT_EQ(::stat(path->c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(entries().size(), 1u);

    auto read = read_rgba_asset(*path);
    ASSERT_TRUE(std::holds_alternative<ReadRgbaAsset>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<ReadRgbaAsset>(read).at(7), pixels);
}

TEST_F(GraphicsAssetsTest, SequenceOfTwoEqualFramesIs36Bytes) {
    const RgbaPicture a{9, 8, 7, 6};
    const std::vector<RgbaPicture> frames{a, a};
    auto path = write_rgba_sequence_asset(frames, 1, 1, "seq");
    ASSERT_TRUE(path) << path.error().message();
    std::vector<std::uint8_t> expected = bytes_of("TAVKRGAS");
    for (std::uint32_t v : {1u, 1u, 2u, 1u, 0u, 0u}) append_u32(expected, v);
    expected.insert(expected.end(), a.begin(), a.end());
    EXPECT_EQ(test::file_bytes(*path), expected);
    ASSERT_EQ(expected.size(), 36u);

    std::vector<std::uint8_t> key_input = bytes_of("TAVKRGAS-v1");
    for (std::uint32_t v : {1u, 1u, 2u, 1u, 0u, 0u}) append_u32(key_input, v);
    key_input.insert(key_input.end(), a.begin(), a.end());
    EXPECT_EQ(path->filename().string(), b3sum_of(scratch_.path(), key_input) + ".srgba");
}

TEST_F(GraphicsAssetsTest, SequenceStoresEachDistinctFrameOnceInFirstSeenOrder) {
    const RgbaPicture a{1, 0, 0, 255}, b{0, 1, 0, 255}, c{0, 0, 1, 255};
    struct Case {
        std::vector<RgbaPicture> frames;
        std::vector<std::uint32_t> table;
        std::vector<RgbaPicture> pictures;
    };
    const Case cases[] = {
        {{a, b, a, c, b}, {0, 1, 0, 2, 1}, {a, b, c}},
        {{c, c, c}, {0, 0, 0}, {c}},
        {{b}, {0}, {b}},
    };
    for (const auto& tc : cases) {
        auto path = write_rgba_sequence_asset(tc.frames, 1, 1, "seq");
        ASSERT_TRUE(path) << path.error().message();
        auto read = read_rgba_asset(*path);
        ASSERT_TRUE(std::holds_alternative<ReadRgbaAsset>(read)) << std::get<std::string>(read);
        const auto& asset = std::get<ReadRgbaAsset>(read);
        EXPECT_EQ(asset.table, tc.table);
        EXPECT_EQ(asset.pictures, tc.pictures);
        // Positions past the end hold the last frame.
        EXPECT_EQ(asset.at(-3), tc.frames.front());
        EXPECT_EQ(asset.at(1000), tc.frames.back());
    }
}

TEST_F(GraphicsAssetsTest, BadInputFailsBeforeAnyFileIsTouched) {
    const RgbaPicture good(4 * 4, 0x55);
    const RgbaPicture short_frame(4 * 4 - 1, 0x55);
    struct Case {
        const char* name;
        std::function<CompileResult<fs::path>()> write;
        std::string message;
    };
    const Case cases[] = {
        {"short single", [&] { return write_rgba_asset(short_frame, 2, 2, "ctx"); },
         "text raster cache failed (ctx): RGBA payload does not match 2x2"},
        {"zero size sequence", [&] { return write_rgba_sequence_asset(std::vector<RgbaPicture>{good}, 0, 2, "ctx"); },
         "text raster cache failed (ctx): RGBA sequence dimensions are invalid: 0x2"},
        {"short frame", [&] { return write_rgba_sequence_asset(std::vector<RgbaPicture>{good, short_frame}, 2, 2, "ctx"); },
         "text raster cache failed (ctx): RGBA sequence contains an empty or dimension-mismatched frame"},
        {"no frames", [&] { return write_rgba_sequence_asset(std::vector<RgbaPicture>{}, 2, 2, "ctx"); },
         "text raster cache failed (ctx): RGBA sequence contains an empty or dimension-mismatched frame"},
    };
    for (const auto& tc : cases) {
        auto result = tc.write();
        ASSERT_FALSE(result) << tc.name;
        EXPECT_TRUE(result.error().is<compile_error_kind::TextCache>()) << tc.name;
        EXPECT_EQ(result.error().message(), tc.message) << tc.name;
    }
    EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(GraphicsAssetsTest, PlantedFileOfTheWrongLengthIsReplaced) {
    const RgbaPicture pixels(3 * 2 * 4, 0x7f);
    auto path = write_rgba_asset(pixels, 3, 2, "ctx");
    ASSERT_TRUE(path);
    fs::remove(*path);
    std::ofstream(*path, std::ios::binary) << "TAVKRGBA-truncated";
    auto again = write_rgba_asset(pixels, 3, 2, "ctx");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(fs::file_size(*again), 16u + pixels.size());

    // A link under the final name is not followed or reused either.
    const fs::path elsewhere = scratch_.path() / "elsewhere";
    std::ofstream(elsewhere) << std::string(16 + pixels.size(), 'x');
    fs::remove(*path);
    fs::create_symlink(elsewhere, *path);
    ASSERT_TRUE(write_rgba_asset(pixels, 3, 2, "ctx"));
    EXPECT_FALSE(fs::is_symlink(*path));
    EXPECT_TRUE(std::holds_alternative<ReadRgbaAsset>(read_rgba_asset(*path)));
    EXPECT_EQ(fs::file_size(elsewhere), 16u + pixels.size());
    for (const auto& e : entries()) EXPECT_EQ(e.extension(), ".srgba") << e;
}

TEST_F(GraphicsAssetsTest, TheFolderSettingIsReadOnEveryWrite) {
    const RgbaPicture pixels(4, 9);
    auto first = write_rgba_asset(pixels, 1, 1, "ctx");
    ASSERT_TRUE(first);
    const fs::path other = scratch_.path() / "other";
    test::ScopedEnv moved{"TAVIK_MLT_TEXT_CACHE_DIR", other.string()};
    auto second = write_rgba_asset(pixels, 1, 1, "ctx");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->parent_path(), other);
    EXPECT_EQ(second->filename(), first->filename());
    EXPECT_TRUE(fs::is_regular_file(*second));
}

TEST_F(GraphicsAssetsTest, AFailedPublishLeavesNoTemporary) {
    const RgbaPicture pixels(2 * 2 * 4, 0x42);
    auto path = write_rgba_asset(pixels, 2, 2, "ctx");
    ASSERT_TRUE(path);
    // A folder in the way of the rename: the write fails and cleans up.
    fs::remove(*path);
    fs::create_directories(*path / "inside");
    auto blocked = write_rgba_asset(pixels, 2, 2, "ctx");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message().starts_with("text raster cache failed (ctx): ")) << blocked.error().message();
    for (const auto& e : entries()) EXPECT_NE(e.extension(), ".tmp") << e;
}

TEST_F(GraphicsAssetsTest, AFolderThatIsNotPrivateIsRefused) {
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
    auto result = write_rgba_asset(RgbaPicture(4, 1), 1, 1, "captions");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("text raster cache failed (captions): ")) << result.error().message();
}

TEST_F(GraphicsAssetsTest, TwoProcessesWritingTheSamePictureLeaveOneFile) {
    const RgbaPicture pixels(512 * 512 * 4, 0x33);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char c = 0;
            ::close(go[1]);
            if (::read(go[0], &c, 1) < 0) ::_exit(3);  // end of file: go
            bool ok = true;
            for (int round = 0; round < 20 && ok; ++round) {
                auto written = write_rgba_asset(pixels, 512, 512, "race");
                if (!written) std::fprintf(stderr, "%s\n", written.error().message().c_str());
                ok = written.has_value();
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // both children start at once
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto names = entries();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names.front().extension(), ".srgba");
    EXPECT_TRUE(std::holds_alternative<ReadRgbaAsset>(read_rgba_asset(names.front())));
}

TEST(RgbaAssetReader, RefusesWhatTheProducerRefuses) {
    std::vector<std::uint8_t> single = bytes_of("TAVKRGBA");
    append_u32(single, 1);
    append_u32(single, 1);
    single.insert(single.end(), {1, 2, 3, 4});
    auto appended = single;
    appended.push_back(0);
    const auto sequence = [](std::uint32_t n, std::uint32_t u, std::vector<std::uint32_t> table) {
        std::vector<std::uint8_t> v = bytes_of("TAVKRGAS");
        for (std::uint32_t x : {1u, 1u, n, u}) append_u32(v, x);
        for (auto x : table) append_u32(v, x);
        for (std::uint32_t i = 0; i < u * 4; ++i) v.push_back(0);
        return v;
    };
    EXPECT_TRUE(std::holds_alternative<ReadRgbaAsset>(read_rgba_asset(single)));
    EXPECT_TRUE(std::holds_alternative<std::string>(read_rgba_asset(appended)));
    EXPECT_TRUE(std::holds_alternative<std::string>(read_rgba_asset(sequence(2, 1, {0, 1}))));
    EXPECT_TRUE(std::holds_alternative<std::string>(read_rgba_asset(sequence(1, 2, {0}))));
    EXPECT_TRUE(std::holds_alternative<ReadRgbaAsset>(read_rgba_asset(sequence(2, 2, {1, 0}))));
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
