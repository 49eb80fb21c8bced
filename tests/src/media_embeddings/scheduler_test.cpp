// The background indexer's queue with its deferrals, its loop on a test
// clock with scripted scans and indexing results, its wake-up with a limit
// and the memory watchdog over injected memory snapshots.

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "media_embeddings/background.hpp"
#include "media_embeddings/background_wake.hpp"
#include "media_embeddings/blocking_task.hpp"
#include "media_embeddings/bootstrap.hpp"
#include "media_embeddings/checkpoint.hpp"
#include "media_embeddings/resources.hpp"
#include "media_embeddings/runtime.hpp"
#include "media_embeddings/scheduler.hpp"
#include "media/import/notify.hpp"
#include "platform/event_listeners.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_watcher.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "types/media.hpp"
#include "utils/file_identity.hpp"

namespace tavik::media_embeddings {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using background::Source;
using std::chrono::seconds;

Source queued_source(const char* id, const char* key = "k1") { return {id, std::string("/m/") + id, key}; }

std::vector<std::string> queued_ids(const std::deque<Source>& queue) {
    std::vector<std::string> out;
    for (const auto& s : queue) out.push_back(s.media_id);
    return out;
}

TEST(IndexScheduler, ReconcileKeepsFirstFoundOrderAndHoldsDeferredItemsBack) {
    background::Scheduler scheduler;
    const auto t0 = Clock::time_point{} + seconds(1000);
    const auto a = queued_source("a"), b = queued_source("b"), c = queued_source("c");
    scheduler.reconcile({a, b, a}, t0);
    EXPECT_EQ(queued_ids(scheduler.queue()), (std::vector<std::string>{"a", "b"}));
    // A later scan in another order does not reorder; new items go last.
    scheduler.reconcile({c, b, a}, t0);
    EXPECT_EQ(queued_ids(scheduler.queue()), (std::vector<std::string>{"a", "b", "c"}));

    ASSERT_EQ(scheduler.pop_front()->media_id, "a");
    scheduler.defer(a, t0 + seconds(60));
    scheduler.reconcile({a, b, c}, t0 + seconds(59));
    EXPECT_EQ(queued_ids(scheduler.queue()), (std::vector<std::string>{"b", "c"}));
    // Deferring a queued item takes it out at the next reconcile.
    scheduler.defer(c, t0 + seconds(120));
    scheduler.reconcile({a, b, c}, t0 + seconds(59));
    EXPECT_EQ(queued_ids(scheduler.queue()), (std::vector<std::string>{"b"}));
    // The deferral ends when the instant is reached, not after.
    scheduler.reconcile({a, b, c}, t0 + seconds(60));
    EXPECT_EQ(queued_ids(scheduler.queue()), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(scheduler.deferred(c));

    // An item no scan lists any more loses its place and its deferral.
    scheduler.reconcile({a}, t0 + seconds(61));
    EXPECT_EQ(queued_ids(scheduler.queue()), (std::vector<std::string>{"a"}));
    EXPECT_FALSE(scheduler.deferred(c));
}

TEST(IndexScheduler, AReplacedFileIsANewSourceThatIsNotHeldBack) {
    background::Scheduler scheduler;
    const auto t0 = Clock::time_point{} + seconds(1000);
    const auto old_file = queued_source("a", "k1");
    const auto new_file = queued_source("a", "k2");
    EXPECT_NE(background::SourceHash{}(old_file), background::SourceHash{}(new_file));
    scheduler.defer(old_file, t0 + seconds(60));
    scheduler.reconcile({new_file}, t0);
    ASSERT_EQ(scheduler.queue().size(), 1u);
    EXPECT_EQ(scheduler.queue().front().key, "k2");
    EXPECT_FALSE(scheduler.deferred(old_file));
}

// The loop on a clock the test moves, with scans and indexing answers the
// test scripts.
class IndexerLoop : public ::testing::Test {
protected:
    background::Indexer make() {
        background::Indexer::Hooks hooks;
        hooks.now = [this] { return now_; };
        hooks.scan = [this]() -> tavik::runtime::Task<background::Scan> {
            background::Scan scan{window_, scope_, pending_};
            co_return scan;
        };
        hooks.index = [this](std::shared_ptr<state::app::AppState> window,
                             const Source& s) -> tavik::runtime::Task<Result<nlohmann::json>> {
            EXPECT_EQ(window, window_);
            indexed_.push_back(s.media_id);
            if (failing_.contains(s.media_id)) co_return std::unexpected(TavikError::internal("boom"));
            co_return nlohmann::json::object();
        };
        return background::Indexer(std::move(hooks));
    }
    bool pass(background::Indexer& indexer) { return tavik::runtime::block_on(indexer.pass()); }

    Clock::time_point now_ = Clock::time_point{} + seconds(5000);
    std::shared_ptr<state::app::AppState> window_ = state::app::testing::make_main_state();
    background::Scope scope_;
    std::optional<std::vector<Source>> pending_ = std::vector<Source>{};
    std::set<std::string> failing_;
    std::vector<std::string> indexed_;
};

TEST_F(IndexerLoop, AFailedItemWaitsSixtySecondsWhileOthersAreIndexed) {
    auto indexer = make();
    EXPECT_FALSE(pass(indexer));  // nothing pending: the loop waits
    pending_ = std::vector<Source>{queued_source("a"), queued_source("b")};
    failing_ = {"a"};
    EXPECT_TRUE(pass(indexer));
    EXPECT_TRUE(indexer.scheduler().deferred(queued_source("a")));
    now_ += seconds(1);
    EXPECT_TRUE(pass(indexer));    // b, though the scan still lists a
    pending_ = std::vector<Source>{queued_source("a")};  // b is indexed now
    now_ += seconds(58);
    EXPECT_FALSE(pass(indexer));   // a is still held back
    now_ += seconds(1);
    failing_.clear();
    EXPECT_TRUE(pass(indexer));
    EXPECT_EQ(indexed_, (std::vector<std::string>{"a", "b", "a"}));
}

TEST_F(IndexerLoop, AFailedScanLeavesTheQueueAndAnotherProjectEmptiesIt) {
    auto indexer = make();
    pending_ = std::vector<Source>{queued_source("a"), queued_source("b"), queued_source("c")};
    failing_ = {"a"};
    EXPECT_TRUE(pass(indexer));
    pending_.reset();  // the scan failed: nothing changes, the loop waits
    EXPECT_FALSE(pass(indexer));
    EXPECT_EQ(queued_ids(indexer.scheduler().queue()), (std::vector<std::string>{"b", "c"}));

    // The same window with a replaced document: a new queue, no deferrals.
    pending_ = std::vector<Source>{queued_source("a")};
    scope_.created_at += std::chrono::seconds(1);
    EXPECT_TRUE(pass(indexer));
    EXPECT_EQ(indexed_, (std::vector<std::string>{"a", "a"}));
    // Another window: the same again.
    window_ = state::app::testing::make_main_state();
    EXPECT_TRUE(pass(indexer));
    EXPECT_EQ(indexed_.size(), 3u);
}

TEST(IndexWake, ASignalEndsTheWaitAndSeveralCountAsOne) {
    // Whatever an earlier test left stored is used up first.
    tavik::runtime::block_on(background::wait_for_wake_or(std::chrono::milliseconds(1)));
    background::wake();
    background::wake();
    tavik::runtime::block_on(background::wait_for_wake_or(std::chrono::minutes(10)));
    // The second signal was not kept: this wait ends by its limit.
    tavik::runtime::block_on(background::wait_for_wake_or(std::chrono::milliseconds(20)));
}

// The events that can bring new work wake the loop through the shell's
// back-end listeners; they are the names the app sends.
TEST(IndexWake, TheImportChangedFilesAndActivationEventsWakeTheLoop) {
    EXPECT_EQ(background::kWakeEvents[0], commands::media::import::MEDIA_IMPORTED_EVENT);
    EXPECT_EQ(background::kWakeEvents[1], state::PROJECT_FILES_CHANGED_EVENT);
    platform::EventListeners listeners;
    background::wake_on_events(listeners);
    tavik::runtime::block_on(background::wait_for_wake_or(std::chrono::milliseconds(1)));
    for (const std::string_view event : background::kWakeEvents) {
        SCOPED_TRACE(event);
        listeners.notify(event);
        tavik::runtime::block_on(background::wait_for_wake_or(std::chrono::minutes(10)));
    }
}

types::MediaItem scanned_item(const fs::path& path, std::uint32_t width, bool audio) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = path.string();
    item.file_name = path.filename().string();
    item.media_info.duration = 40;
    item.media_info.width = width;
    item.media_info.height = width == 0 ? 0 : 360;
    item.media_info.has_audio = audio;
    return item;
}

TEST(IndexScan, ListsOnlyWhatIsWorthIndexingAndNotIndexedYet) {
    test::ScratchDir scratch("index-scan");
    const fs::path checkpoints = scratch.path() / "index";
    auto file = [&](const char* name) {
        const fs::path p = scratch.path() / name;
        test::write_text(p, name);
        return p;
    };
    const auto video = scanned_item(file("a.mp4"), 640, true);
    auto offline = scanned_item(file("b.mp4"), 640, true);
    offline.is_offline = true;
    const auto text = scanned_item(file("c.md"), 640, true);
    const auto nothing = scanned_item(file("d.mp4"), 0, false);
    const auto missing = scanned_item(scratch.path() / "gone.mp4", 640, true);
    const auto still = scanned_item(file("e.png"), 640, false);
    const auto heard = scanned_item(file("f.wav"), 0, true);
    // Both indexed completely, without a speech profile.
    std::vector<float> v(index::kDimensions, 0.0f);
    v[0] = 1;
    for (const auto* item : {&still, &heard}) {
        const bool image = item == &still;
        auto key = utils::file_identity::file_key(item->file_path);
        ASSERT_TRUE(key);
        ASSERT_TRUE(checkpoint::begin_profile(checkpoints, *key, image, false, false, image ? 0 : 25));
        ASSERT_TRUE(checkpoint::append_window(checkpoints, *key, 0, {{image ? "image" : "audio", v, 0, image ? 0.0 : 25.0}},
                                              false, std::nullopt));
    }
    const std::vector<types::MediaItem> media = {video, offline, text, nothing, missing, still, heard, video};
    auto listed = [&](bool speech_ready) {
        std::vector<std::string> out;
        for (const auto& s : background::pending(media, checkpoints, speech_ready)) out.push_back(s.media_id);
        return out;
    };
    const auto id = [](const types::MediaItem& item) { return item.id.to_string(); };
    EXPECT_EQ(listed(false), (std::vector<std::string>{id(video), id(video)}));
    // Once speech can be transcribed, sound indexed without it is due again;
    // a still never is.
    EXPECT_EQ(listed(true), (std::vector<std::string>{id(video), id(heard), id(video)}));
    const auto sources = background::pending(media, checkpoints, false);
    EXPECT_EQ(sources[0].key, *utils::file_identity::file_key(video.file_path));
    // The same item listed twice is queued once.
    background::Scheduler scheduler;
    scheduler.reconcile(sources, Clock::now());
    EXPECT_EQ(scheduler.queue().size(), 1u);
}

TEST(IndexBlockingTask, WorkThatThrowsIsAnInternalErrorNotAnEndOfTheCaller) {
    auto fine = tavik::runtime::block_on(run_blocking([] { return 7; }));
    ASSERT_TRUE(fine);
    EXPECT_EQ(*fine, 7);
    auto failed = tavik::runtime::block_on(run_blocking([]() -> int { throw std::runtime_error("disk gone"); }));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), TavikError::internal("disk gone"));
}

fs::path watchdog_workers_dir() { return fs::path(test::build_paths::test_data_dir).parent_path() / "support" / "media_workers"; }

tavik::runtime::Task<void> retire_watched_worker() {
    auto& worker = runtime::WORKER();
    auto guard = co_await worker.lock.lock(true);
    (void)runtime::retire(worker.slot);
}

TEST(IndexMemoryWatchdog, ReleasesAnIdleWorkerOnlyWhenMemoryRefusesIt) {
    test::ScratchDir scratch("memory-watchdog");
    const fs::path root = scratch.path() / "media-embeddings";
    fs::create_directories(root / "uv-0.12.23");
    fs::copy_file(watchdog_workers_dir() / "fake_uv", bootstrap::executable(root));
    fs::permissions(bootstrap::executable(root), fs::perms::owner_all);
    std::ofstream(root / "uv-0.12.23" / "override")
        << (watchdog_workers_dir() / "protocol_standin.py").string() << "\nok\n";
    auto prepared = tavik::runtime::block_on(runtime::prepare(root, true));
    ASSERT_TRUE(prepared) << prepared.error().display();
    ASSERT_TRUE(runtime::resident(false));

    constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
    struct Case {
        const char* name;
        std::optional<resources_os::Snapshot> snapshot;
        bool busy;
        bool stays;
    };
    const Case cases[] = {
        {"plenty", resources_os::Snapshot{16 * kGiB, 12 * kGiB, false}, false, true},
        {"busy under pressure", resources_os::Snapshot{16 * kGiB, 12 * kGiB, true}, true, true},
        {"short of memory", resources_os::Snapshot{16 * kGiB, 1 * kGiB, false}, false, false},
    };
    for (const auto& c : cases) {
        resources::Observation observation;
        auto permitted = [&](bool resident, bool speech) {
            return resources::decide(observation, [&] { return c.snapshot; }, Clock::now(), resident, speech);
        };
        priority::PriorityMutex::Guard holder;
        if (c.busy) holder = tavik::runtime::block_on(runtime::WORKER().lock.lock(false));
        background::watch_memory_once(permitted);
        holder = priority::PriorityMutex::Guard();
        EXPECT_EQ(runtime::resident(false), c.stays) << c.name;
    }
    tavik::runtime::block_on(retire_watched_worker());
}

}  // namespace
}  // namespace tavik::media_embeddings
