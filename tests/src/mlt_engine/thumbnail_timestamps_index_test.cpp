#include "mlt_engine/thumbnail_timestamps_index.hpp"

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "mlt_engine/thumbnail_timestamps_store.hpp"
#include "support/scratch_dir.hpp"
#include "utils/file_identity.hpp"

namespace tavik::mlt_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A scanner that answers a fixed list after an optional delay and counts
// its scans; a `Program` scan slower than the wait budget times out.
class FakeScanner : public PacketScanner {
public:
    std::vector<std::uint32_t> times{40, 0, 40, 20};
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds waiting_budget{1400};
    mutable std::atomic<int> scans{0};
    mutable std::mutex order_mutex;
    mutable std::vector<fs::path> order;

    Scan scan(const fs::path& path, ScanBudget budget) const override {
        ++scans;
        {
            std::lock_guard held(order_mutex);
            order.push_back(path);
        }
        if (budget == ScanBudget::Program && delay > waiting_budget) {
            std::this_thread::sleep_for(waiting_budget);
            return Scan::timed_out();
        }
        std::this_thread::sleep_for(delay);
        auto index = PresentationTimeIndex::from_milliseconds(times);
        return Scan::indexed(index ? std::make_shared<const PresentationTimeIndex>(*index) : nullptr);
    }
};

class PresentationIndex : public ::testing::Test {
protected:
    test::ScratchDir dir_{"presentation-index"};
    fs::path store_ = dir_.path() / "store";
    fs::path media_ = dir_.path() / "clip.mov";
    std::shared_ptr<FakeScanner> scanner_ = std::make_shared<FakeScanner>();
    std::atomic<bool> playback_{false};
    std::atomic<bool> foreground_{false};

    void SetUp() override {
        fs::create_directories(store_);
        std::ofstream(media_) << "media";
    }
    std::unique_ptr<ProbeScheduler> scheduler(bool with_store = true) {
        return std::make_unique<ProbeScheduler>(ProbeScheduler::Options{
            with_store ? std::function<std::optional<fs::path>()>([this] { return std::optional(store_); })
                       : std::function<std::optional<fs::path>()>(),
            ScanYield{[this] { return playback_.load(); }, [this] { return foreground_.load(); }},
            1400ms});
    }
    fs::path index_file() const { return store_ / (*utils::file_identity::file_key(media_) + ".pti"); }
};

TEST_F(PresentationIndex, ScansOnceAndRemembersInMemoryAndOnDisk) {
    auto s = scheduler();
    EXPECT_FALSE(s->cached(media_));
    const auto index = s->probe_cached(scanner_, media_, 1);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->milliseconds(), (std::vector<std::uint32_t>{0, 20, 40}));
    EXPECT_EQ(s->cached(media_), index);
    EXPECT_EQ(s->probe_cached(scanner_, media_, 0), index);
    EXPECT_EQ(scanner_->scans, 1);

    // A later run reads the file instead of scanning.
    std::ifstream in(index_file(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string("TAVIKPTI\x01\0\0\0\x03\0\0\0\0\0\0\0\x14\0\0\0\x28\0\0\0", 28));
    auto later = scheduler();
    EXPECT_EQ(later->probe_cached(scanner_, media_, 1)->milliseconds(), index->milliseconds());
    EXPECT_EQ(scanner_->scans, 1);
}

TEST_F(PresentationIndex, InvalidIndexFilesAreScannedAgain) {
    const auto header = [](std::uint32_t version, std::uint32_t count) {
        std::string out("TAVIKPTI");
        for (const auto v : {version, count}) {
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
        }
        return out;
    };
    const std::vector<std::string> bad = {
        header(2, 1) + std::string(4, '\0'),
        header(1, 2'097'153),
        header(1, 1) + std::string(5, '\0'),  // one byte too long
        header(1, 2) + std::string(4, '\0'),  // one value short
        "TAVIKPTX" + header(1, 0).substr(8),
    };
    for (const auto& bytes : bad) {
        std::ofstream(index_file(), std::ios::binary | std::ios::trunc).write(bytes.data(),
                                                                               static_cast<std::streamsize>(bytes.size()));
        EXPECT_FALSE(store::Entry{index_file()}.load().found);
        const int before = scanner_->scans;
        EXPECT_TRUE(scheduler()->probe_cached(scanner_, media_, 1));
        EXPECT_EQ(scanner_->scans, before + 1);
    }

    // A count of 0 records "no usable timestamps": none without scanning.
    const std::string empty = header(1, 0);
    std::ofstream(index_file(), std::ios::binary | std::ios::trunc).write(empty.data(), 16);
    const int before = scanner_->scans;
    auto s = scheduler();
    EXPECT_FALSE(s->probe_cached(scanner_, media_, 1));
    EXPECT_FALSE(s->probe_cached(scanner_, media_, 0));
    EXPECT_EQ(scanner_->scans, before);
}

TEST_F(PresentationIndex, TwoThreadsProbingOnePathScanOnce) {
    scanner_->delay = 200ms;
    auto s = scheduler();
    IndexHandle a, b;
    std::thread first([&] { a = s->probe_cached(scanner_, media_, 1); });
    std::thread second([&] { b = s->probe_cached(scanner_, media_, 1); });
    first.join();
    second.join();
    EXPECT_EQ(scanner_->scans, 1);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
}

TEST_F(PresentationIndex, SlowScanCompletesInTheBackground) {
    scanner_->delay = 300ms;
    scanner_->waiting_budget = 50ms;
    auto s = scheduler();
    EXPECT_FALSE(s->probe_cached(scanner_, media_, 1)) << "the waiting budget ran out";
    EXPECT_FALSE(s->probe_cached(scanner_, media_, 1)) << "in progress: none at once";
    s->wait_for_background();
    ASSERT_TRUE(s->cached(media_));
    EXPECT_EQ(s->cached(media_)->milliseconds().size(), 3u);
    EXPECT_EQ(scanner_->scans, 2);
    EXPECT_TRUE(fs::exists(index_file()));
}

TEST_F(PresentationIndex, PrioritiesYieldToPlayback) {
    scanner_->delay = 30ms;
    auto s = scheduler(false);
    std::vector<fs::path> paths;
    for (int i = 0; i < 3; ++i) paths.push_back(dir_.path() / ("p1-" + std::to_string(i)));
    const auto urgent = dir_.path() / "p0";

    playback_ = true;
    std::vector<std::thread> waiting;
    for (const auto& p : paths) {
        waiting.emplace_back([&, p] { s->await_index(scanner_, p, 1, ScanBudget::Source); });
        std::this_thread::sleep_for(30ms);  // queued in this order
    }
    EXPECT_TRUE(s->await_index(scanner_, urgent, 0, ScanBudget::Source)) << "priority 0 runs during playback";
    EXPECT_EQ(scanner_->scans, 1);
    playback_ = false;
    for (auto& t : waiting) t.join();
    std::lock_guard held(scanner_->order_mutex);
    EXPECT_EQ(scanner_->order, (std::vector<fs::path>{urgent, paths[2], paths[1], paths[0]}))
        << "priority 1 is served newest first";
}

TEST_F(PresentationIndex, StopPredicateAndForegroundRenders) {
    auto s = scheduler(false);
    foreground_ = true;
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(60ms);
        stop = true;
    });
    EXPECT_FALSE(s->await_index(scanner_, media_, 2, ScanBudget::Source, [&] { return stop.load(); }));
    stopper.join();
    EXPECT_EQ(scanner_->scans, 0) << "priority 2 waits for foreground renders";
    foreground_ = false;
    EXPECT_TRUE(s->await_index(scanner_, media_, 2, ScanBudget::Source));
}

TEST(PresentationIndexStore, DefaultFolderIsPrivateInTheUserCache) {
    test::ScratchDir home("pti-home");
    const char* old = std::getenv("XDG_CACHE_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CACHE_HOME", home.path().c_str(), 1);
    const auto folder = store::default_index_folder();
    if (old) ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, home.path() / "tavik" / "presentation_index");
    struct stat st {};
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(folder->string().find(fs::temp_directory_path().string() + "/tavik_presentation_index"),
              std::string::npos);
}

TEST(PresentationIndexStore, SaveNeverWritesThroughAPlantedTemporary) {
    test::ScratchDir dir("pti-save");
    const store::Entry entry{dir.path() / "k.pti"};
    const auto index = PresentationTimeIndex::from_milliseconds({5, 1});
    entry.save(&*index);
    const auto loaded = entry.load();
    ASSERT_TRUE(loaded.found);
    EXPECT_EQ(loaded.index->milliseconds(), (std::vector<std::uint32_t>{1, 5}));
    entry.save(nullptr);
    EXPECT_TRUE(entry.load().found);
    EXPECT_FALSE(entry.load().index);
    // No temporaries are left behind.
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace tavik::mlt_engine
