// The resident embedding worker's start, reuse, requests and retirement,
// against the test uv and protocol stand-ins that misbehave on purpose.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "media_embeddings/bootstrap.hpp"
#include "media_embeddings/priority.hpp"
#include "media_embeddings/runtime.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "utils/hash.hpp"
#include "media_embeddings/shipped.hpp"

namespace tavik::media_embeddings {
namespace {

namespace fs = std::filesystem;
namespace rt = media_embeddings::runtime;

fs::path workers_dir() { return fs::path(test::build_paths::test_data_dir).parent_path() / "support" / "media_workers"; }

template <class T>
T run_task(tavik::runtime::Task<T> task) {
    return tavik::runtime::block_on(std::move(task));
}

tavik::runtime::Task<void> retire_worker() {
    auto& worker = rt::WORKER();
    auto guard = co_await worker.lock.lock(true);
    (void)rt::retire(worker.slot);
}

bool gone(pid_t pid) {
    // Killed and reaped (or left as a zombie for init to reap).
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

class WorkerRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root() / "uv-0.12.23");
        fs::copy_file(workers_dir() / "fake_uv", bootstrap::executable(root()));
        fs::permissions(bootstrap::executable(root()), fs::perms::owner_all);
        saved_ = rt::limits();
    }
    void TearDown() override {
        run_task(retire_worker());
        rt::limits() = saved_;
    }

    fs::path root() const { return scratch_.path() / "media-embeddings"; }
    void stand_in(const std::string& mode, const std::string& argument = "") {
        std::ofstream(root() / "uv-0.12.23" / "override")
            << (workers_dir() / "protocol_standin.py").string() << "\n" << mode << "\n" << argument << "\n";
    }
    std::vector<std::string> starts() const {
        std::vector<std::string> out;
        std::istringstream in(test::read_text(root() / "uv-0.12.23" / "starts.log"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    Expected<inference::WindowEmbedding> query(const std::string& text = "x") {
        return run_task(rt::embed_window(root(), nlohmann::json{{"query", text}}));
    }
    Expected<inference::WindowEmbedding> media() {
        return run_task(rt::embed_window(root(), nlohmann::json{{"pcm", "/nonexistent.f32"}}));
    }

    test::ScratchDir scratch_{"embedding-runtime"};
    rt::Limits saved_;
};

TEST_F(WorkerRuntime, PreparesOnlineThenServesAndReusesOffline) {
    EXPECT_TRUE(query().error().is_invalid("Prepare local media search with Analyze media first"));
    stand_in("ok");
    auto receipt = run_task(rt::prepare(root(), true));
    ASSERT_TRUE(receipt) << receipt.error().display();
    EXPECT_EQ((*receipt)["worker_lock"], utils::sha256_hex(shipped::worker_lock()));
    EXPECT_EQ(test::read_text(root() / "worker.py"), shipped::worker_script());
    EXPECT_EQ(test::read_text(root() / "worker_speech_manifest.json"), shipped::worker_speech_manifest());
    EXPECT_TRUE(rt::ready(root()));
    EXPECT_TRUE(rt::resident(true));

    // A media worker serves a search without a new start.
    auto found = query();
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->vector.size(), 256u);
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_NE(starts()[0].find("--prepare"), std::string::npos);
    EXPECT_EQ(starts()[0].find("--offline"), std::string::npos);
    EXPECT_NE(starts()[0].find("--no-config run --managed-python --python 3.12 --locked --no-project"),
              std::string::npos);

    // Without its worker, a search starts the light query worker, offline;
    // indexing then replaces it with a media worker.
    run_task(retire_worker());
    EXPECT_FALSE(rt::resident(false));
    ASSERT_TRUE(query());
    EXPECT_TRUE(rt::resident(false));
    EXPECT_FALSE(rt::resident(true));
    ASSERT_TRUE(media());
    const auto lines = starts();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("--offline"), std::string::npos);
    EXPECT_NE(lines[1].find("--profile query"), std::string::npos);
    EXPECT_EQ(lines[2].find("--profile"), std::string::npos);
    EXPECT_TRUE(rt::resident(true));

    // Another shipped lock makes the installation unprepared again.
    auto receipt_text = nlohmann::json::parse(test::read_text(root() / "ready.json"));
    receipt_text["worker_lock"] = std::string(64, '0');
    std::ofstream(root() / "ready.json") << receipt_text.dump();
    EXPECT_FALSE(rt::ready(root()));
}

TEST_F(WorkerRuntime, FaultsFailTheRequestAndRetireTheWorker) {
    struct Case {
        const char* mode;
        const char* argument;
        const char* message;  // nullptr: the request succeeds
    };
    const Case cases[] = {
        {"line", "65536", nullptr},
        {"line", "65537", "Embedding worker stopped or exceeded response limit"},
        {"close", "", "Embedding worker stopped or exceeded response limit"},
        {"silent", "", "Local embedding request timed out"},
        {"error", "", "Local embedding: boom"},
    };
    rt::limits().request = std::chrono::milliseconds(300);
    rt::limits().exit_grace = std::chrono::milliseconds(200);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.argument);
        stand_in(c.mode, c.argument);
        ASSERT_TRUE(run_task(rt::prepare(root(), true)));
        auto answer = media();
        if (c.message == nullptr) {
            ASSERT_TRUE(answer) << answer.error().display();
            EXPECT_TRUE(rt::resident(false));
        } else {
            ASSERT_FALSE(answer);
            EXPECT_TRUE(answer.error().is_invalid(c.message)) << answer.error().display();
            EXPECT_FALSE(rt::resident(false));
        }
        run_task(retire_worker());
    }
}

TEST_F(WorkerRuntime, BadStartsNameTheLog) {
    stand_in("wrong-revision");
    auto wrong = run_task(rt::prepare(root(), true));
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().is_invalid("Unexpected local model receipt"));
    EXPECT_FALSE(rt::resident(false));

    stand_in("die");
    auto died = run_task(rt::prepare(root(), true));
    ASSERT_FALSE(died);
    // The text the page shows carries the prefix once.
    EXPECT_EQ(died.error().display(), "Local media search: Embedding worker stopped or exceeded response limit; log: " +
                                          (root() / "worker.log").string());
    EXPECT_EQ(test::read_text(root() / "worker.log"), "stand-in failed to load\n");

    rt::limits().ready = std::chrono::milliseconds(300);
    stand_in("ready-never");
    auto slow = run_task(rt::prepare(root(), true));
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().is_invalid("Model preparation timed out; log: " + (root() / "worker.log").string()));
}

TEST_F(WorkerRuntime, RetirementKillsAWorkerThatWillNotExit) {
    rt::limits().exit_grace = std::chrono::milliseconds(200);
    stand_in("linger");
    ASSERT_TRUE(run_task(rt::prepare(root(), true)));
    std::istringstream pids(test::read_text(root() / "linger.pids"));
    pid_t worker = 0, helper = 0;
    pids >> worker >> helper;
    ASSERT_GT(helper, 0);
    run_task(retire_worker());
    EXPECT_TRUE(gone(worker));
    // The helper shares the worker's group: the group kill takes it too
    // (init may need a moment to reap it).
    for (int i = 0; i < 500 && !gone(helper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone(helper));
}

// A caller's context that can be shut down while the caller still waits:
// shutting it down destroys the waiting caller, as quitting the application
// does to a search in progress.
class AbandonedCaller : public asio::io_context {
public:
    using asio::io_context::shutdown;
};

// A caller that gives up while its request is in flight retires the worker:
// the reply that worker writes later is never read as the next answer.
TEST_F(WorkerRuntime, ACallerThatGivesUpRetiresTheWorker) {
    rt::limits().request = std::chrono::milliseconds(300);
    rt::limits().exit_grace = std::chrono::milliseconds(200);
    stand_in("late", "5");
    test::write_text(root() / "late-once", "");
    ASSERT_TRUE(run_task(rt::prepare(root(), true)));

    auto caller = std::make_unique<AbandonedCaller>();
    auto work = asio::make_work_guard(*caller);
    asio::co_spawn(*caller, rt::embed_window(root(), nlohmann::json{{"query", "first"}}), asio::detached);
    std::thread running([&] { caller->run(); });
    while (!fs::exists(root() / "got-request")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t first = std::stoi(test::read_text(root() / "got-request"));
    // The caller gives up: its context stops and is never run again.
    caller->stop();
    running.join();
    // The reply read ends at its limit and hands its result to the stopped
    // context; long after that, the context (and the waiting caller in it)
    // goes away.
    std::this_thread::sleep_for(rt::limits().request + std::chrono::seconds(2));
    work.reset();
    caller->shutdown();
    caller.reset();
    for (int i = 0; i < 500 && !gone(first); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone(first));
    EXPECT_FALSE(rt::resident(false));

    // The next request starts another worker and reads its own answer, not
    // the late one-hot reply meant for the caller that gave up.
    auto next = query("second");
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(next->vector, std::vector<float>(256, 1.0f / 16.0f));
    EXPECT_EQ(starts().size(), 2u);
}

struct Arrivals {
    std::mutex lock;
    std::vector<std::string> order;
    std::promise<void> background_done, search_done;
};

tavik::runtime::Task<priority::PriorityMutex::Guard> take(priority::PriorityMutex* lock, bool foreground) {
    co_return co_await lock->lock(foreground);
}

tavik::runtime::Task<void> take_and_record(priority::PriorityMutex* lock, bool foreground, Arrivals* arrivals) {
    {
        auto guard = co_await lock->lock(foreground);
        std::lock_guard g(arrivals->lock);
        arrivals->order.push_back(foreground ? "search" : "index");
    }
    // Only once the lock is given back may the test end and destroy it.
    (foreground ? arrivals->search_done : arrivals->background_done).set_value();
}

// A search is served before a background request that waited longer, even
// when that request is handed the mutex first.
TEST(MediaEmbeddingsPriority, ForegroundOvertakesWaitingBackground) {
    priority::PriorityMutex lock;
    Arrivals arrivals;
    auto holder = tavik::runtime::block_on(take(&lock, false));
    ASSERT_TRUE(holder.owns_lock());
    tavik::runtime::spawn(take_and_record(&lock, false, &arrivals));
    while (lock.waiting() < 1) std::this_thread::yield();
    tavik::runtime::spawn(take_and_record(&lock, true, &arrivals));
    while (lock.waiting() < 2) std::this_thread::yield();
    EXPECT_EQ(lock.foreground(), 1u);
    holder.release();
    arrivals.search_done.get_future().wait();
    arrivals.background_done.get_future().wait();
    EXPECT_EQ(arrivals.order, (std::vector<std::string>{"search", "index"}));
    EXPECT_EQ(lock.foreground(), 0u);
    EXPECT_TRUE(lock.try_lock().owns_lock());
}

}  // namespace
}  // namespace tavik::media_embeddings
