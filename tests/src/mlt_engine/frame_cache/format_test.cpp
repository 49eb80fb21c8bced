#include "mlt_engine/frame_cache/format.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "frame_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::mlt_engine::frame_cache::format {
namespace {

namespace fs = std::filesystem;
using testing::make_frame;

fs::path write_frame_file(const fs::path& path, const BgraFrame& frame) {
    utils::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd);
    EXPECT_TRUE(write_frame(fd.get(), frame).has_value());
    return path;
}

std::expected<BgraFrame, FrameIoError> read_file(const fs::path& path, std::optional<std::uint64_t> length = {}) {
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return read_frame(fd.get(), length.value_or(fs::file_size(path)));
}

// zlib's CRC-32 as python3 computes it, over bytes that cover every table
// entry and a length that is not a multiple of any word size.
TEST(FrameCacheFormat, Crc32MatchesPythonZlib) {
    test::ScratchDir dir("frame-crc");
    std::string bytes;
    for (int i = 0; i < 4099; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    testing::write_all(dir.path() / "data", bytes);
    const auto python = test::shell_output("python3 -c 'import sys,zlib; print(zlib.crc32(open(sys.argv[1],\"rb\").read()))' " +
                                           test::shell_quote((dir.path() / "data").string()));
    ASSERT_TRUE(python);
    const auto ours = crc32({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_EQ(std::to_string(ours) + "\n", *python);
    EXPECT_EQ(crc32({}), 0u);
}

TEST(FrameCacheFormat, RoundTripKeepsEveryField) {
    test::ScratchDir dir("frame-format");
    auto frame = make_frame(5, 3, 24, 9);
    frame.frame = 0xDEADBEEF;
    frame.sample_aspect = 1.0 / 3.0;
    frame.display_color_space = tavik::mlt::timeline::DisplayColorSpace::Aces2065_1;
    const auto path = write_frame_file(dir.path() / "f.sbgra", frame);
    EXPECT_EQ(fs::file_size(path), 84u + 24 * 3);

    auto back = read_file(path);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->frame, 0xDEADBEEFu);
    EXPECT_EQ(back->width, 5u);
    EXPECT_EQ(back->height, 3u);
    EXPECT_EQ(back->stride, 24u);
    EXPECT_EQ(back->sample_aspect, 1.0 / 3.0);
    EXPECT_EQ(back->display_color_space, frame.display_color_space);
    ASSERT_EQ(back->bytes.size(), frame.bytes.size());
    EXPECT_EQ(std::memcmp(back->bytes.bytes().data(), frame.bytes.bytes().data(), frame.bytes.size()), 0);

    // Little-endian fields at their fixed offsets.
    const auto raw = testing::read_all(path);
    EXPECT_EQ(raw.substr(0, 8), "TAVKBG04");
    EXPECT_EQ(static_cast<std::uint8_t>(raw[8]), 4);
    EXPECT_EQ(static_cast<std::uint8_t>(raw[12]), 0xEF);
    EXPECT_EQ(static_cast<std::uint8_t>(raw[32]), 5);
    EXPECT_EQ(static_cast<std::uint8_t>(raw[44]), 72);
    EXPECT_EQ(raw.substr(56, 28), std::string(28, '\0'));
}

// Each case damages a valid file and names the error the reader must give.
TEST(FrameCacheFormat, DamagedFilesFailWithTheirMessage) {
    test::ScratchDir dir("frame-damage");
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        const char* message;
    };
    const auto set_u32 = [](std::string& raw, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) raw[at + i] = static_cast<char>(v >> (8 * i));
    };
    const std::vector<Case> cases = {
        {"format word 3", [&](std::string& r) { set_u32(r, 8, 3); }, "unrecognized MLT frame cache header"},
        {"bad magic", [](std::string& r) { r[0] = 'X'; }, "unrecognized MLT frame cache header"},
        {"colour space 6", [&](std::string& r) { set_u32(r, 32, 6); }, "unknown MLT frame cache color space"},
        {"width 0", [&](std::string& r) { set_u32(r, 16, 0); }, "MLT frame dimensions are outside the cache format limits"},
        {"width 16385", [&](std::string& r) { set_u32(r, 16, 16385); },
         "MLT frame dimensions are outside the cache format limits"},
        {"NaN aspect", [](std::string& r) { std::memset(r.data() + 36, 0xFF, 8); },
         "MLT frame pixel aspect ratio must be finite and positive"},
        {"zero aspect", [](std::string& r) { std::memset(r.data() + 36, 0, 8); },
         "MLT frame pixel aspect ratio must be finite and positive"},
        {"stride below width*4", [&](std::string& r) { set_u32(r, 24, 4 * 4 - 1); },
         "MLT frame stride and payload length disagree"},
        {"one byte appended", [](std::string& r) { r.push_back('x'); },
         "MLT frame cache file length disagrees with its header"},
        {"cut inside payload", [](std::string& r) { r.pop_back(); },
         "MLT frame cache file length disagrees with its header"},
        {"flipped payload byte", [](std::string& r) { r[84 + 5] ^= 1; }, "MLT frame cache payload checksum mismatch"},
        {"non-zero reserved byte", [](std::string& r) { r[83] = 1; }, "MLT frame cache payload checksum mismatch"},
    };
    const auto good = write_frame_file(dir.path() / "good", make_frame(4, 2));
    const auto original = testing::read_all(good);
    for (const auto& c : cases) {
        std::string raw = original;
        c.damage(raw);
        const auto path = dir.path() / "damaged";
        testing::write_all(path, raw);
        const auto read = read_file(path);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().message, c.message) << c.name;
        EXPECT_EQ(read.error().code, std::errc::bad_message) << c.name;
    }
}

TEST(FrameCacheFormat, ShortAndShrunkFiles) {
    test::ScratchDir dir("frame-short");
    const auto path = write_frame_file(dir.path() / "f", make_frame(4, 2));
    const auto full = testing::read_all(path);

    // Fewer than 84 bytes: the read's own end-of-file error, not a header one.
    testing::write_all(path, full.substr(0, 83));
    auto read = read_file(path);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message, "unrecognized MLT frame cache header");
    EXPECT_NE(read.error().code, std::errc::bad_message);

    // The file shrank after its length was taken.
    testing::write_all(path, full.substr(0, full.size() - 3));
    read = read_file(path, full.size());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "MLT frame cache payload is truncated");
}

TEST(FrameCacheFormat, ShapeLimits) {
    BgraFrame big;
    big.width = 16384;
    big.height = 16384;
    big.stride = 16384 * 4;
    const std::uint64_t payload = big.stride * big.height;
    EXPECT_TRUE(validate_shape(big, payload, payload + 84));

    BgraFrame padded = make_frame(3, 2, 20);
    EXPECT_TRUE(validate_shape(padded, 40, 124)) << "a padded stride is valid";

    BgraFrame subnormal = make_frame(1, 1);
    subnormal.sample_aspect = std::numeric_limits<double>::denorm_min();
    EXPECT_TRUE(validate_shape(subnormal, 4, 88));
    subnormal.sample_aspect = -1.0;
    EXPECT_FALSE(validate_shape(subnormal, 4, 88));

    BgraFrame overflow = make_frame(1, 2);
    overflow.stride = std::numeric_limits<std::uint64_t>::max() / 2 + 1;
    const auto failed = validate_shape(overflow, 0, 84);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "frame length overflow");

    // The expected file length saturates instead of wrapping round to a
    // small number.
    BgraFrame huge_payload = make_frame(1, 1);
    const auto mismatch = validate_shape(huge_payload, std::numeric_limits<std::uint64_t>::max(), 83);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message, "MLT frame stride and payload length disagree");
}

}  // namespace
}  // namespace tavik::mlt_engine::frame_cache::format
