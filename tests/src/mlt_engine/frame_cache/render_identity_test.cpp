#include "mlt_engine/frame_cache/render_identity.hpp"

#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "mlt_engine/frame_cache/source_identity_memo.hpp"
#include "preview/descriptor/frame_descriptor.hpp"
#include "src/types/hash_check.hpp"
#include "support/scratch_dir.hpp"
#include "utils/json/json.hpp"

namespace tavik::mlt_engine {
namespace {

namespace d = preview::descriptor;
using types::testing::b3sum_of;

utils::Uuid numbered_id(int n) {
    utils::Uuid::Bytes b{};
    b[15] = static_cast<std::uint8_t>(n);
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[6] = 0x40;
    return utils::Uuid(b);
}

std::string le(std::uint64_t v, int bytes = 8) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

void write_file(const std::filesystem::path& path, std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

types::MediaItem media_at(int n, const std::filesystem::path& path) {
    types::MediaItem m;
    m.id = numbered_id(n);
    m.file_path = path.string();
    m.file_name = path.filename().string();
    return m;
}

d::FrameDescriptor showing(std::vector<int> media) {
    d::FrameDescriptor f;
    f.sequence_id = numbered_id(900);
    for (const int n : media) {
        d::MediaLayerSpec layer;
        layer.media_ref = numbered_id(n);
        f.layers.emplace_back(layer);
    }
    return f;
}

d::NestedLayer nested(int sequence, std::int64_t num, std::uint32_t den) {
    d::NestedLayer layer;
    layer.nested.sub_id = numbered_id(sequence);
    layer.nested.sub_time = types::Time{num, den};
    return layer;
}

class RenderIdentity : public ::testing::Test {
protected:
    test::ScratchDir dir_{"render-identity"};
    std::filesystem::path a_ = dir_.path() / "a.mov";
    std::filesystem::path b_ = dir_.path() / "b.mov";
    std::vector<types::MediaItem> media_;

    void SetUp() override {
        write_file(a_, 1000, 'a');
        write_file(b_, 200000, 'b');
        media_ = {media_at(1, a_), media_at(2, b_)};
    }
    MltRenderIdentityContext context(std::vector<types::Sequence> sequences = {},
                                     d::DescriptorBuilder builder = {}) {
        return *MltRenderIdentityContext::create(std::move(sequences), media_, false, true, std::move(builder));
    }
};

// The bare prefix: tag, flags, JSON length and the project's JSON.
TEST_F(RenderIdentity, WithoutMediaItIsTheProjectPrefix) {
    auto ctx = context();
    d::FrameDescriptor f = showing({});
    f.layers.emplace_back(d::ColorMatteLayer{});
    f.layers.emplace_back(d::TextLayerSpec{});
    const auto identity = ctx.identity_for(f);
    ASSERT_TRUE(identity);
    const std::string json = "[[]," + *json::to_text(media_) + "]";
    std::string bytes("tavik-mlt-render-identity-v2", 28);
    bytes.push_back('\0');
    bytes += std::string{'\0', '\x01'};
    bytes += le(json.size()) + json;
    EXPECT_EQ(utils::hex(*identity), b3sum_of(bytes));

    auto renamed = media_;
    renamed[1].file_name = "other.mov";  // not shown, still part of the project
    auto other = *MltRenderIdentityContext::create({}, renamed, false, true);
    EXPECT_NE(*other.identity_for(f), *identity);
    auto proxies = *MltRenderIdentityContext::create({}, media_, true, true);
    EXPECT_NE(*proxies.identity_for(f), *identity);
}

TEST_F(RenderIdentity, ActiveMediaAreSortedAndEachSourceHashed) {
    auto ctx = context();
    const auto forward = ctx.identity_for(showing({1, 2}));
    const auto backward = ctx.identity_for(showing({2, 1, 2}));
    ASSERT_TRUE(forward);
    EXPECT_EQ(*forward, *backward);
    EXPECT_NE(*forward, *ctx.identity_for(showing({1})));

    auto missing = ctx.identity_for(showing({3}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IdentityError::Kind::InvalidData);
    EXPECT_EQ(missing.error().message, "active media " + numbered_id(3).to_string() + " is missing");
}

// The source identity's bytes as laid out, head and tail included.
TEST_F(RenderIdentity, SourceIdentityMatchesB3sum) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{65536}, std::size_t{65537}, std::size_t{200000}}) {
        const auto path = dir_.path() / ("f" + std::to_string(size));
        write_file(path, size, 'x');
        const auto stamp = read_source_stamp(path);
        ASSERT_TRUE(stamp);
        ASSERT_EQ(stamp->size, size);
        std::ifstream in(path, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

        std::string bytes("tavik-mlt-source-identity-v2", 28);
        bytes.push_back('\0');
        bytes += le(path.native().size()) + path.native();
        bytes += le(size);
        const auto u128 = [](UInt128 v) { return le(static_cast<std::uint64_t>(v)) + le(static_cast<std::uint64_t>(v >> 64)); };
        bytes += u128(stamp->modified_ns) + u128(stamp->created_ns);
        bytes += le(stamp->device) + le(stamp->inode) + le(static_cast<std::uint64_t>(stamp->changed_sec)) +
                 le(static_cast<std::uint64_t>(stamp->changed_nsec));
        const std::size_t head = std::min<std::size_t>(size, 65536);
        bytes += le(head) + content.substr(0, head);
        if (size > 65536) bytes += content.substr(size - 65536);
        const auto identity = source_identity_with_metadata(path, *stamp);
        ASSERT_TRUE(identity);
        EXPECT_EQ(utils::hex(*identity), b3sum_of(bytes)) << size;
    }
}

TEST_F(RenderIdentity, FileThatShrankFailsWithEndOfFile) {
    auto stamp = *read_source_stamp(a_);
    stamp.size = 5000;  // the metadata said more than the file holds
    const auto identity = source_identity_with_metadata(a_, stamp);
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error().kind, IdentityError::Kind::Os);
    EXPECT_NE(identity.error().message.find("unexpected end of file"), std::string::npos);
}

TEST_F(RenderIdentity, TouchedFileGetsANewIdentityAfterTheMemo) {
    auto ctx = context();
    const auto first = *ctx.identity_for(showing({1}));
    // Same contents, new modification time: inside 100 ms the memo still answers.
    std::filesystem::last_write_time(a_, std::filesystem::last_write_time(a_) + std::chrono::seconds(5));
    EXPECT_EQ(*ctx.identity_for(showing({1})), first);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const auto touched = *ctx.identity_for(showing({1}));
    EXPECT_NE(touched, first);
    // A copy carries the memo with it, and is independent afterwards.
    auto copy = ctx;
    EXPECT_EQ(*copy.identity_for(showing({1})), touched);
    EXPECT_EQ(*build_render_identity(showing({1}), {}, media_, false, true), touched);
}

TEST_F(RenderIdentity, NestedSequencesExpandOnceAndStopAtDepth) {
    // Sequence n shows media 1 and nests sequence n + 1 at 1/2 s; sequence
    // 100 nests itself.
    std::vector<types::Sequence> sequences;
    for (int n = 10; n <= 100; ++n) {
        types::Sequence s;
        s.id = numbered_id(n);
        sequences.push_back(s);
    }
    int built = 0;
    d::DescriptorBuilder builder = [&](const types::Sequence& s, std::span<const types::Sequence>,
                                       std::span<const types::MediaItem>, std::uint64_t, std::uint32_t, double seconds,
                                       bool effects) -> std::expected<d::FrameDescriptor, d::BuildError> {
        ++built;
        EXPECT_TRUE(effects);
        EXPECT_EQ(seconds, 0.5);
        const int n = s.id.bytes()[15] | (s.id.bytes()[14] << 8);
        d::FrameDescriptor f = showing({n == 100 ? 2 : 1});
        f.layers.emplace_back(nested(n == 100 ? 100 : n + 1, 1, 2));
        return f;
    };
    auto ctx = context(sequences, builder);

    d::FrameDescriptor cycle = showing({});
    cycle.layers.emplace_back(nested(100, 1, 2));
    cycle.layers.emplace_back(nested(100, 2, 4));  // the same (sequence, time) again
    ASSERT_TRUE(ctx.identity_for(cycle));
    EXPECT_EQ(built, 1) << "a nesting cycle and a repeated frame expand once";
    EXPECT_EQ(*ctx.identity_for(cycle), *ctx.identity_for(showing({2})));

    // 10 → 11 → … → 74 is 65 levels below the top descriptor: too deep.
    d::FrameDescriptor deep = showing({});
    deep.layers.emplace_back(nested(10, 1, 2));
    auto failed = ctx.identity_for(deep);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "nested sequence depth exceeds cache identity limit");
    // Starting at 36 the chain reaches 100 within the limit.
    d::FrameDescriptor shallow = showing({});
    shallow.layers.emplace_back(nested(37, 1, 2));
    EXPECT_TRUE(ctx.identity_for(shallow));

    d::FrameDescriptor orphan = showing({});
    orphan.layers.emplace_back(nested(5, 0, 1));
    auto missing = ctx.identity_for(orphan);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "nested sequence " + numbered_id(5).to_string() + " is missing");
}

TEST_F(RenderIdentity, DescriptorBuildErrorIsInvalidData) {
    types::Sequence s;
    s.id = numbered_id(10);
    auto ctx = context({s}, [](auto&&...) -> std::expected<d::FrameDescriptor, d::BuildError> {
        return std::unexpected(d::BuildError{30000, 7, 120000});
    });
    d::FrameDescriptor f = showing({});
    f.layers.emplace_back(nested(10, 0, 1));
    auto failed = ctx.identity_for(f);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message,
              "unsupported frame rate 30000/7 \xE2\x80\x94 must divide TICKS_PER_SECOND (120000)");
}

}  // namespace
}  // namespace tavik::mlt_engine

namespace tavik::mlt_engine {
namespace {

// Fresh identities share the process's fingerprint memo: a click builds one
// each time. Whatever changed the file on disk, the next fresh identity
// fingerprints it again, and the memo keeps what the file now holds.
TEST_F(RenderIdentity, FreshIdentitiesShareTheMemoUntilTheFileChanges) {
    struct Change {
        const char* name;
        std::function<void(const std::filesystem::path&)> apply;
    };
    const std::vector<Change> changes = {
        {"rewritten in place, same size", [](const auto& path) { write_file(path, 1000, 'z'); }},
        {"grown by a byte",
         [](const auto& path) { std::ofstream(path, std::ios::binary | std::ios::app).put('x'); }},
        {"replaced at its path",
         [](const auto& path) {
             const auto other = path.parent_path() / "replacement.mov";
             write_file(other, 1000, 'a');  // the same bytes under another inode
             std::filesystem::rename(other, path);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        write_file(a_, 1000, 'a');
        const auto before = *build_render_identity(showing({1}), {}, media_, false, true);
        const auto stamp = *read_source_stamp(a_);
        ASSERT_EQ(source_identity_memo().find(a_, stamp), *source_identity_with_metadata(a_, stamp));
        EXPECT_EQ(*build_render_identity(showing({1}), {}, media_, false, true), before);

        change.apply(a_);
        const auto changed = *read_source_stamp(a_);
        ASSERT_NE(changed, stamp);
        EXPECT_FALSE(source_identity_memo().find(a_, changed));
        EXPECT_NE(*build_render_identity(showing({1}), {}, media_, false, true), before);
        EXPECT_EQ(source_identity_memo().find(a_, changed), *source_identity_with_metadata(a_, changed));
    }
}

}  // namespace
}  // namespace tavik::mlt_engine
