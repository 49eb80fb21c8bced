// The canonical compact form of a frame descriptor is an on-disk format: the
// frame cache key hashes it, so these bytes are compared against a committed
// copy, and the key against b3sum over the key input around them.

#include "preview/descriptor/frame_descriptor.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "mlt_engine/frame_cache/key_text.hpp"
#include "src/preview/descriptor/descriptor_fixture.hpp"
#include "support/shell_command.hpp"
#include "utils/uuid.hpp"

namespace tavik::preview::descriptor {
namespace {

struct Collect final : json::ByteSink {
    std::string bytes;
    void write(std::string_view b) override { bytes.append(b); }
};

std::string canonical_text(const FrameDescriptor& d) {
    Collect sink;
    EXPECT_TRUE(mlt_engine::write_descriptor_key_text(sink, {}, d));
    return sink.bytes;
}

const std::filesystem::path kFixture =
    std::filesystem::path(TAVIK_TEST_DATA_DIR) / "preview" / "descriptor" / "canonical.json";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FrameDescriptorCanonical, BytesMatchTheCommittedFixture) {
    const std::string text = canonical_text(testing::every_kind_descriptor());
    // Regenerating is a deliberate act: it orphans every stored frame.
    if (const char* out = std::getenv("TAVIK_WRITE_DESCRIPTOR_FIXTURE")) {
        std::ofstream(out, std::ios::binary) << text;
    }
    const std::string fixture = read_file(kFixture);
    ASSERT_FALSE(fixture.empty()) << kFixture;
    EXPECT_EQ(text, fixture);
}

// The parts of the form the fixture pins, spelled out.
TEST(FrameDescriptorCanonical, OmissionsNullsAndSpellings) {
    const std::string text = canonical_text(testing::every_kind_descriptor());
    const struct {
        const char* what;
        const char* piece;
        bool present;
    } cases[] = {
        {"text layer optionals stay as null",
         R"("font_weight":null,"text_align":"center","stroke":null,"shadow":null,"background":null,"box_width_mpx":null,"box_height_mpx":null,)",
         true},
        {"media layer ends with two nulls", R"("freeze_frame":null,"transition_mask":null})", true},
        {"plain cue leaves its five keys out", R"("text":"plain","style":{)", true},
        {"smart wrapping is written", R"("wrap_style":"smart")", true},
        {"end-of-line wrapping is not", R"("wrap_style":"end_of_line")", false},
        {"exponent without plus", R"("radius":1e16)", true},
        {"small exponent", R"("feather":1e-7)", true},
        {"negative zero kept in the text", R"("x":-0.0)", true},
        {"integral float", R"("wrap_width_percent":62.5,)", true},
        {"escapes and UTF-8", "\"content\":\"say \\\"hi\\\"\\ncaf\xC3\xA9 \\u0001\"", true},
        {"colour as four numbers", R"("color_rgba":[1,2,3,4])", true},
        {"key form writes the identity as 0", R"("content_hash":0})", true},
        {"never a plus", "e+", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text.find(c.piece) != std::string::npos, c.present) << c.what << ": " << c.piece;
    }
}

TEST(FrameDescriptorCanonical, EmptyListsAreEmptyArrays) {
    EXPECT_NE(canonical_text(FrameDescriptor{}).find(R"("layers":[],"captions":[],)"), std::string::npos);
}

// Part of the key input: tag, zero byte, namespace, generation, option,
// render identity, width and height, then the canonical text.
TEST(FrameDescriptorCanonical, CacheKeyIsBlake3OverTheKeyInput) {
    const FrameDescriptor d = testing::every_kind_descriptor();
    mlt_engine::CacheNamespace ns{};
    for (std::size_t i = 0; i < ns.size(); ++i) ns[i] = static_cast<std::uint8_t>(0xA0 + i);
    mlt_engine::RenderIdentity identity{};
    for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<std::uint8_t>(i * 7);
    const std::uint64_t generation = 0x0102030405060708ULL;
    const auto key = mlt_engine::MltFrameCacheKey::from_descriptor_at_size(d, 1, ns, generation, identity, 1920, 1080);
    ASSERT_TRUE(key);

    std::string input("tavik-mlt-frame-cache-key-v3", 28);
    input.push_back('\0');
    input.append(reinterpret_cast<const char*>(ns.data()), ns.size());
    for (int i = 0; i < 8; ++i) input.push_back(static_cast<char>(generation >> (8 * i)));
    input.push_back('\1');
    input.append(reinterpret_cast<const char*>(identity.data()), identity.size());
    for (const std::uint32_t v : {1920u, 1080u}) {
        for (int i = 0; i < 4; ++i) input.push_back(static_cast<char>(v >> (8 * i)));
    }
    input += read_file(kFixture);

    const auto file = std::filesystem::path(::testing::TempDir()) / ("key-input-" + utils::Uuid::v4().to_simple_string());
    std::ofstream(file, std::ios::binary) << input;
    const auto b3 = test::shell_output("b3sum --no-names " + test::shell_quote(file.string()));
    std::filesystem::remove(file);
    ASSERT_TRUE(b3);
    EXPECT_EQ(key->file_stem(), b3->substr(0, 64));
}

}  // namespace
}  // namespace tavik::preview::descriptor
