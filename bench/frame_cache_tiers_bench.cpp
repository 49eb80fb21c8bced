// The frame cache's two tiers against the plain ways of doing the same:
// - a memory hit against an unordered_map find plus a shared_ptr copy;
// - a disk hit of a 1920×1080 frame (open, header, payload, CRC) against
//   pread of the same file plus zlib's crc32;
// - the key of a one-clip frame descriptor plus that disk hit, end to end,
//   against the disk hit alone (the key's share of a cached seek);
// - a store of a 1920×1080 frame into a folder already holding 2,000 small
//   frames (every store lists the folder) against a plain write and rename
//   of the same bytes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "mlt_engine/frame_cache/disk.hpp"
#include "mlt_engine/frame_cache/disk_handle.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "preview/descriptor/frame_descriptor.hpp"
#include "ratio_report.hpp"

namespace {

namespace fs = std::filesystem;
namespace fc = tavik::mlt_engine::frame_cache;
using tavik::mlt_engine::MltFrameCache;
using tavik::mlt_engine::MltFrameCacheKey;
using Frame = fc::format::BgraFrame;

Frame make_frame(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.stride = std::uint64_t{width} * 4;
    auto& bytes = frame.bytes.buffer();
    bytes.resize(frame.stride * height);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    return frame;
}

MltFrameCacheKey key_of(std::uint32_t n) {
    tavik::utils::Digest32 digest{};
    for (int i = 0; i < 4; ++i) digest[i] = static_cast<std::uint8_t>(n >> (8 * i));
    digest[31] = 0xA5;
    return MltFrameCacheKey(digest);
}

const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "tavik-frame-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

constexpr int kMemoryFrames = 120;

void memory_hit(benchmark::State& state) {
    MltFrameCache cache({}, std::uint64_t{1} << 40, 0);
    for (int k = 0; k < kMemoryFrames; ++k) cache.insert_memory(key_of(k), std::make_shared<const Frame>(make_frame(4, 4, 1)));
    std::uint32_t k = 0;
    for (auto _ : state) {
        auto frame = cache.lookup_memory(key_of(k++ % kMemoryFrames));
        benchmark::DoNotOptimize(frame);
    }
}

void map_find_shared_copy(benchmark::State& state) {
    std::unordered_map<MltFrameCacheKey, std::shared_ptr<const Frame>, fc::KeyHash> map;
    for (int k = 0; k < kMemoryFrames; ++k) map.emplace(key_of(k), std::make_shared<const Frame>(make_frame(4, 4, 1)));
    std::uint32_t k = 0;
    for (auto _ : state) {
        const auto it = map.find(key_of(k++ % kMemoryFrames));
        std::shared_ptr<const Frame> frame = it == map.end() ? nullptr : it->second;
        benchmark::DoNotOptimize(frame);
    }
}

const fc::MltFrameDisk& hit_disk() {
    static const fc::MltFrameDisk disk = [] {
        auto d = fc::MltFrameDisk::create(scratch() / "hit" / "frames-v3", std::uint64_t{1} << 34);
        if (!d.store_if(key_of(1), make_frame(1920, 1080, 3), [] { return true; })) std::abort();
        return d;
    }();
    return disk;
}

void disk_hit(benchmark::State& state) {
    const auto& disk = hit_disk();
    for (auto _ : state) {
        auto frame = disk.load_independent_if(key_of(1), [] { return true; });
        if (!frame || !*frame) std::abort();
        benchmark::DoNotOptimize((*frame)->bytes.size());
    }
}

void pread_crc32(benchmark::State& state) {
    hit_disk();
    const auto path = scratch() / "hit" / "frames-v3" / (key_of(1).file_stem() + ".sbgra");
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st{};
        ::fstat(fd, &st);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
        if (::pread(fd, bytes.data(), bytes.size(), 0) != st.st_size) std::abort();
        ::close(fd);
        benchmark::DoNotOptimize(::crc32(0, bytes.data() + 84, static_cast<uInt>(bytes.size() - 84)));
    }
}

// What the monitor asks for at a playhead: one clip's frame.
const tavik::preview::descriptor::FrameDescriptor& seek_descriptor() {
    static const tavik::preview::descriptor::FrameDescriptor f = [] {
        tavik::preview::descriptor::FrameDescriptor out;
        out.sequence_id = tavik::utils::Uuid::v4();
        out.time_ticks = 1'234'000;
        out.edit_version = 42;
        out.canvas = {1920, 1080, 30000, 1001};
        tavik::preview::descriptor::MediaLayerSpec media;
        media.clip_id = tavik::utils::Uuid::v4();
        media.media_ref = tavik::utils::Uuid::v4();
        media.source_time = tavik::types::Time{37 * 1001, 30000};
        out.layers.emplace_back(media);
        return out;
    }();
    return f;
}

MltFrameCacheKey seek_key() {
    static const tavik::mlt_engine::CacheNamespace space{};
    static const tavik::mlt_engine::RenderIdentity identity{};
    auto key = MltFrameCacheKey::from_descriptor_at_size(seek_descriptor(), 0, space, 7, identity, 1920, 1080);
    if (!key) std::abort();
    return *key;
}

void key_plus_disk_hit(benchmark::State& state) {
    const auto& disk = hit_disk();
    if (!disk.store_if(seek_key(), make_frame(1920, 1080, 9), [] { return true; })) std::abort();
    for (auto _ : state) {
        auto frame = disk.load_independent_if(seek_key(), [] { return true; });
        if (!frame || !*frame) std::abort();
        benchmark::DoNotOptimize((*frame)->bytes.size());
    }
}

constexpr int kFolderFrames = 2000;

void store_into_full_folder(benchmark::State& state) {
    const auto root = scratch() / "store" / "frames-v3";
    auto store = fc::disk::DiskStore::create(root, std::uint64_t{1} << 40);
    for (int k = 0; k < kFolderFrames; ++k) {
        if (!store.store(key_of(100000 + k), make_frame(4, 4, 1))) std::abort();
    }
    const auto frame = make_frame(1920, 1080, 5);
    std::uint32_t k = 0;
    for (auto _ : state) {
        const auto key = key_of(k++);
        if (!store.store(key, frame)) std::abort();
        state.PauseTiming();
        (void)store.remove_path(store.path_for(key));  // keep the folder at 2,000 small frames
        state.ResumeTiming();
    }
}

void write_and_rename(benchmark::State& state) {
    const auto frame = make_frame(1920, 1080, 5);
    const auto header = fc::format::encode_header(frame, fc::format::crc32(frame.bytes.bytes()));
    const auto dir = scratch() / "plain";
    fs::create_directories(dir);
    const auto temp = dir / ".frame.tmp";
    const auto target = dir / "frame.sbgra";
    for (auto _ : state) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (::write(fd, header.data(), header.size()) != static_cast<ssize_t>(header.size())) std::abort();
        const auto pixels = frame.bytes.bytes();
        if (::write(fd, pixels.data(), pixels.size()) != static_cast<ssize_t>(pixels.size())) std::abort();
        ::close(fd);
        if (::rename(temp.c_str(), target.c_str()) != 0) std::abort();
        state.PauseTiming();
        ::unlink(target.c_str());
        state.ResumeTiming();
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("memory_hit", memory_hit)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("map_find_shared_copy", map_find_shared_copy)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("disk_hit_1080p", disk_hit)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("pread_crc32_1080p", pread_crc32)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("key_plus_disk_hit_1080p", key_plus_disk_hit)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("store_1080p_into_2000", store_into_full_folder)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("write_rename_1080p", write_and_rename)->Unit(benchmark::kMillisecond);
    const int rc = tavik::bench::run_with_ratios(
        argc, argv,
        {{"memory_hit", "map_find_shared_copy", "memory hit / unordered_map find + shared_ptr copy", 2.0},
         {"disk_hit_1080p", "pread_crc32_1080p", "disk hit / pread + zlib crc32 (1920x1080)", 1.2},
         {"key_plus_disk_hit_1080p", "disk_hit_1080p",
          "key + disk hit / disk hit alone (1920x1080; end-to-end mean target <= 16 ms)", 0},
         {"store_1080p_into_2000", "write_rename_1080p", "store into 2,000 frames / write + rename (reported)", 0}});
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return rc;
}
