#include "mlt_engine/warp_stabilizer/cache.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::mlt_engine::warp_stabilizer {
namespace {

using Bytes = std::vector<std::uint8_t>;

WarpStabilizerAnalysisRequest request_with(std::uint32_t method, std::uint32_t frames) {
    WarpStabilizerAnalysisRequest r;
    r.algorithm_version = 3;
    r.sequence_id = utils::Uuid::v4();
    r.clip_id = utils::Uuid::v4();
    r.effect_id = utils::Uuid::v4();
    r.media_id = utils::Uuid::v4();
    r.source_path = "/media/shaky.mov";
    r.source_width = 640;
    r.source_height = 360;
    r.sequence_width = 640;
    r.sequence_height = 360;
    r.fps_num = 30;
    r.fps_den = 1;
    r.clip_duration = frames;
    r.effect_duration = frames;
    r.method = method;
    r.smoothness_bits = canonical_f64_bits(50.0);
    return r;
}

const utils::Digest32 kIdentity = utils::blake3("the source");

mlt::WarpStabilizerAnalysisResult projective(std::uint32_t frames, std::uint32_t method = 3) {
    mlt::WarpStabilizerAnalysisResult result;
    for (std::uint32_t k = 1; k < frames; ++k) {
        mlt::WarpStabilizerPairMotion pair;
        pair.requested_method = method;
        pair.resolved_method = static_cast<std::int32_t>(method);
        pair.matrix = {1, 0, 0.01 * k, 0, 1, -0.002 * k, 0, 0, 1};
        pair.inlier_ratio = 0.75;
        pair.candidates = 40;
        pair.inliers = 30;
        result.pairs.push_back(pair);
    }
    for (std::uint32_t k = 0; k < frames; ++k) {
        result.corrections.push_back({{1, 0, 0.001 * k, 0, 1, 0, 0, 0, 1}, 1.1});
    }
    result.table = *mlt::timeline::new_warp_stabilizer_table(0, result.corrections);
    result.analysis_width = 640;
    result.analysis_height = 360;
    return result;
}

mlt::WarpStabilizerAnalysisResult meshed(std::uint32_t frames) {
    mlt::WarpStabilizerAnalysisResult result;
    for (std::uint32_t k = 1; k < frames; ++k) {
        mlt::WarpStabilizerPairMotion pair;
        pair.requested_method = 0;
        pair.resolved_method = 0;
        pair.inlier_ratio = 0.5;
        pair.candidates = 20;
        pair.inliers = 10;
        mlt::WarpStabilizerPairMesh mesh;
        mesh.width = 640;
        mesh.height = 360;
        mesh.cols = 5;
        mesh.rows = 4;
        mesh.confidence = 0.9;
        for (int n = 0; n < 20; ++n) mesh.nodes.push_back({0.5 * n, -0.25 * n, 0.5});
        pair.mesh = mesh;
        result.pairs.push_back(pair);
    }
    const auto grid = *regular_mesh_points(5, 4);
    auto& corrections = result.mesh_corrections.emplace();
    for (std::uint32_t k = 0; k < frames; ++k) corrections.push_back({grid, grid, 1.25, 5, 4});
    result.table = *mlt::timeline::new_warp_stabilizer_mesh_table(0, corrections);
    result.analysis_width = 640;
    result.analysis_height = 360;
    return result;
}

Bytes read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class WarpCache : public ::testing::Test {
protected:
    std::string load_error(const WarpStabilizerAnalysisRequest& r) {
        auto loaded = cache_.load(r, kIdentity);
        if (loaded) return loaded->has_value() ? "loaded" : "miss";
        return loaded.error().invalid_data() ? loaded.error().message : "os: " + loaded.error().message;
    }

    test::ScratchDir scratch_{"warp-cache"};
    WarpStabilizerAnalysisCache cache_{scratch_.path() / "warp-stabilizer-v2"};
};

TEST_F(WarpCache, EntriesHaveTheFormatsSizesAndRoundTrip) {
    const struct {
        const char* name;
        WarpStabilizerAnalysisRequest request;
        mlt::WarpStabilizerAnalysisResult result;
        std::uintmax_t file_size;
    } cases[] = {
        {"one projective frame", request_with(3, 1), projective(1), 220},
        {"ten Subspace frames, nine meshed pairs", request_with(0, 10), meshed(10), 136 + 8692},
        {"thirty homography frames", request_with(1, 30), projective(30, 1), 136 + 29 * 100 + 4 + 30 * 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cache_.store(c.request, kIdentity, c.result));
        const auto path = cache_.path_for(cache_key(c.request, kIdentity));
        EXPECT_EQ(std::filesystem::file_size(path), c.file_size);
        auto loaded = cache_.load(c.request, kIdentity);
        ASSERT_TRUE(loaded) << loaded.error().message;
        ASSERT_TRUE(loaded->has_value());
        const auto& back = **loaded;
        EXPECT_EQ(back.pairs, c.result.pairs);
        EXPECT_EQ(back.table, c.result.table);
        EXPECT_EQ(back.mesh_corrections, c.result.mesh_corrections);
        EXPECT_EQ(back.analysis_width, 640u);

        // The stored payload hash is BLAKE3 of the bytes after the header,
        // as b3sum computes it.
        const Bytes file = read_all(path);
        const auto payload = scratch_.path() / "payload.bin";
        write_all(payload, Bytes(file.begin() + 136, file.end()));
        const auto b3 = test::shell_output("b3sum --no-names " + test::shell_quote(payload.string()));
        ASSERT_TRUE(b3);
        EXPECT_EQ(b3->substr(0, 64), utils::hex(std::span<const std::uint8_t>(file.data() + 104, 32)));
    }
}

TEST_F(WarpCache, EachDamagedFieldIsRefusedWithItsText) {
    const auto r = request_with(3, 4);
    ASSERT_TRUE(cache_.store(r, kIdentity, projective(4)));
    const auto path = cache_.path_for(cache_key(r, kIdentity));
    const Bytes good = read_all(path);
    const auto patch_u64 = [](Bytes& b, std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const struct {
        const char* expected;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"Dozu Zivedideru cache file length is outside its format limits", [](Bytes& b) { b.resize(100); }},
        {"unrecognized Dozu Zivedideru cache header", [](Bytes& b) { b[0] = 'X'; }},
        {"unrecognized Dozu Zivedideru cache header", [](Bytes& b) { b[8] = 3; }},
        {"unrecognized Dozu Zivedideru cache header", [](Bytes& b) { b[12] = 137; }},
        {"Dozu Zivedideru cache identity does not match the request", [](Bytes& b) { b[40] ^= 1; }},
        {"Dozu Zivedideru cache identity does not match the request", [](Bytes& b) { b[100] ^= 1; }},
        {"Dozu Zivedideru cache payload length is inconsistent",
         [&](Bytes& b) { patch_u64(b, 32, b.size() - 136 - 1); }},
        {"Dozu Zivedideru cache length overflows", [&](Bytes& b) { patch_u64(b, 32, ~std::uint64_t{0}); }},
        {"Dozu Zivedideru cache payload checksum mismatch", [](Bytes& b) { b.back() ^= 0x40; }},
        {"Dozu Zivedideru cache payload checksum mismatch", [](Bytes& b) { b[110] ^= 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Bytes damaged = good;
        c.damage(damaged);
        write_all(path, damaged);
        EXPECT_EQ(load_error(r), c.expected);
    }
    write_all(path, good);
    EXPECT_EQ(load_error(r), "loaded");
}

TEST_F(WarpCache, ResultsThatBreakTheRulesAreNeverStored) {
    const struct {
        const char* expected;
        std::uint32_t method;
        std::function<void(mlt::WarpStabilizerAnalysisResult&)> change;
    } cases[] = {
        {"Dozu Zivedideru cache pair metadata is invalid", 3, [](auto& r) { r.pairs[0].resolved_method = 2; }},
        {"Dozu Zivedideru cache pair metadata is invalid", 3, [](auto& r) { r.pairs[0].inliers = 99; }},
        {"Dozu Zivedideru cache pair metadata is invalid", 3, [](auto& r) { r.pairs[0].matrix[2] = NAN; }},
        {"Dozu Zivedideru cache analysis dimensions are invalid", 3, [](auto& r) { r.analysis_width = 961; }},
        {"Dozu Zivedideru cache result does not cover the requested range", 3, [](auto& r) { r.pairs.pop_back(); }},
        {"Dozu Zivedideru cache table disagrees with portable corrections", 3,
         [](auto& r) { r.corrections[0].auto_scale = 1.2; }},
        {"projective Dozu Zivedideru cache correction model is inconsistent", 3,
         [](auto& r) { r.mesh_corrections.emplace(); }},
        {"Dozu Zivedideru cache mesh and fallback disagree", 3, [](auto& r) { r.pairs[1].resolved_method = -1;
                                                                           r.pairs[1].mesh.emplace(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto r = request_with(c.method, 4);
        auto result = projective(4);
        c.change(result);
        auto stored = cache_.store(r, kIdentity, result);
        ASSERT_FALSE(stored);
        EXPECT_TRUE(stored.error().invalid_data());
        EXPECT_EQ(stored.error().message, c.expected);
        EXPECT_EQ(load_error(r), "miss");
    }
}

TEST_F(WarpCache, TheKeyCoversEveryInputAndAForeignFileIsRefused) {
    auto a = request_with(3, 100);
    auto offset_zero = a;
    offset_zero.source_frame_offset_bits = std::bit_cast<std::uint64_t>(-0.0);
    auto freeze_zero = a;
    freeze_zero.freeze_frame_bits = canonical_f64_bits(0.0);
    EXPECT_NE(cache_key(a, kIdentity), cache_key(offset_zero, kIdentity));
    EXPECT_NE(cache_key(a, kIdentity), cache_key(freeze_zero, kIdentity));
    EXPECT_NE(cache_key(a, kIdentity), cache_key(a, utils::blake3("another source")));

    ASSERT_TRUE(cache_.store(a, kIdentity, projective(100)));
    auto shorter = a;
    shorter.effect_duration = 99;
    EXPECT_EQ(load_error(shorter), "miss");
    std::filesystem::copy_file(cache_.path_for(cache_key(a, kIdentity)),
                               cache_.path_for(cache_key(shorter, kIdentity)));
    EXPECT_EQ(load_error(shorter), "Dozu Zivedideru cache identity does not match the request");

    ASSERT_TRUE(cache_.remove(shorter, kIdentity));
    EXPECT_EQ(load_error(shorter), "miss");
    EXPECT_TRUE(cache_.remove(shorter, kIdentity));
}

TEST_F(WarpCache, ConcurrentStoresLeaveOneValidEntryAndNoTemporaries) {
    const auto r = request_with(0, 10);
    const auto result = meshed(10);
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([&] { EXPECT_TRUE(cache_.store(r, kIdentity, result)); });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(load_error(r), "loaded");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(cache_.folder())) {
        ++files;
        EXPECT_EQ(entry.path().extension(), ".swsa") << entry.path();
    }
    EXPECT_EQ(files, 1u);
}

TEST(WarpRegularMesh, IsTheRegularGridWithinItsLimits) {
    const auto grid = regular_mesh_points(5, 4);
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->size(), 20u);
    EXPECT_EQ((*grid)[6], (mlt::WarpStabilizerMeshPoint{0.25, 1.0 / 3.0}));
    EXPECT_EQ(regular_mesh_points(1, 4).error().message, "Dozu Zivedideru correction mesh dimensions are invalid");
    EXPECT_FALSE(regular_mesh_points(5, 65));
}

}  // namespace
}  // namespace tavik::mlt_engine::warp_stabilizer
