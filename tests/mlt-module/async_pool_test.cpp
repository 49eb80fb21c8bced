#include "async_pool.hpp"
#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavik::module::test {
namespace {

// Rebuilds the pool under the given environment.
void fresh_pool(const char* threads, const char* source_parallel) {
    mlt_repository_for_tests();
    tavik_async_stop_workers(nullptr);
    if (threads != nullptr) {
        setenv("TAVIK_ASYNC_THREADS", threads, 1);
    } else {
        unsetenv("TAVIK_ASYNC_THREADS");
    }
    if (source_parallel != nullptr) {
        setenv("TAVIK_SOURCE_PARALLEL", source_parallel, 1);
    } else {
        unsetenv("TAVIK_SOURCE_PARALLEL");
    }
    async_job warm{};
    tavik_async_start(&warm, [](void*) {}, nullptr);
    tavik_async_join(&warm);
}

struct Record {
    std::atomic<int> runs{0};
    std::thread::id thread;
    int policy = -1;
    char name[16] = {};
};

void record(void* data) {
    auto* r = static_cast<Record*>(data);
    r->thread = std::this_thread::get_id();
    sched_param param{};
    pthread_getschedparam(pthread_self(), &r->policy, &param);
    pthread_getname_np(pthread_self(), r->name, sizeof r->name);
    r->runs.fetch_add(1);
}

TEST(AsyncPool, EnvironmentTable) {
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    const int default_workers = processors < 3 ? 1 : processors <= 17 ? static_cast<int>(processors - 1) : 16;
    struct Case {
        const char* threads;
        const char* source_parallel;
        int workers;
        int parallel;
    };
    const Case cases[] = {
        {nullptr, nullptr, default_workers, 0},
        {"0", nullptr, 0, 0},
        {"-3", nullptr, 0, 0},
        {"100", nullptr, 16, 1},
        {"100", "0", 16, 0},
        {"2", nullptr, 2, 1},
        {"", "1", default_workers, 1},
        {nullptr, "01", default_workers, 0},
        {nullptr, "true", default_workers, 0},
        {"3", "01", 3, 1},
    };
    for (const Case& c : cases) {
        fresh_pool(c.threads, c.source_parallel);
        int workers = -1;
        int parallel = -1;
        tavik_async_pool_state(&workers, &parallel);
        EXPECT_EQ(workers, c.workers) << (c.threads ? c.threads : "unset") << " / "
                                      << (c.source_parallel ? c.source_parallel : "unset");
        EXPECT_EQ(parallel, c.parallel) << (c.threads ? c.threads : "unset") << " / "
                                        << (c.source_parallel ? c.source_parallel : "unset");
    }
    tavik_async_stop_workers(nullptr);
}

TEST(AsyncPool, WithoutWorkersJobsRunAtTheirJoinsInJoinOrder) {
    fresh_pool("0", nullptr);
    std::vector<int> order;
    struct Step {
        std::vector<int>* order;
        int value;
    };
    Step steps[3] = {{&order, 1}, {&order, 2}, {&order, 3}};
    async_job jobs[3]{};
    auto push = [](void* data) {
        auto* step = static_cast<Step*>(data);
        step->order->push_back(step->value);
    };
    for (int i = 0; i < 3; ++i) {
        tavik_async_start_pixels(&jobs[i], push, &steps[i]);
    }
    EXPECT_TRUE(order.empty());
    tavik_async_join(&jobs[2]);
    tavik_async_join(&jobs[0]);
    tavik_async_join(&jobs[1]);
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
    tavik_async_stop_workers(nullptr);
}

TEST(AsyncPool, PlainStartsWaitForTheirJoinUnlessSourceParallel) {
    fresh_pool("4", "0");
    Record plain;
    Record pixels;
    async_job plain_job{};
    async_job pixels_job{};
    tavik_async_start(&plain_job, record, &plain);
    tavik_async_start_pixels(&pixels_job, record, &pixels);
    // Give a worker the chance to take it before the join would.
    for (int i = 0; i < 2000 && pixels.runs.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    tavik_async_join(&pixels_job);
    tavik_async_join(&plain_job);
    EXPECT_EQ(plain.thread, std::this_thread::get_id());
    EXPECT_NE(pixels.thread, std::this_thread::get_id());
    EXPECT_EQ(std::string(pixels.name).rfind("tavik-async-", 0), 0u) << pixels.name;
    EXPECT_EQ(plain.runs.load() + pixels.runs.load(), 2);
    tavik_async_stop_workers(nullptr);
}

// One worker held busy; 64 jobs fill the queue and the 65th runs at its join.
TEST(AsyncPool, SixtyFifthJobRunsAtItsJoinAndEveryJobRunsOnce) {
    fresh_pool("1", nullptr);
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    bool blocker_running = false;
    struct Gate {
        std::mutex* mutex;
        std::condition_variable* released;
        bool* open;
        bool* running;
    } gate{&mutex, &released, &open, &blocker_running};
    async_job blocker{};
    tavik_async_start_pixels(&blocker, [](void* data) {
        auto* g = static_cast<Gate*>(data);
        std::unique_lock lock(*g->mutex);
        *g->running = true;
        g->released->notify_all();
        g->released->wait(lock, [&] { return *g->open; });
    }, &gate);
    {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return blocker_running; });
    }
    std::vector<Record> records(65);
    std::vector<async_job> jobs(65);
    for (int i = 0; i < 65; ++i) {
        tavik_async_start_pixels(&jobs[i], record, &records[i]);
    }
    tavik_async_join(&jobs[64]);
    EXPECT_EQ(records[64].thread, std::this_thread::get_id());
    tavik_async_join(&jobs[10]); // taken from the queue by its joiner
    EXPECT_EQ(records[10].thread, std::this_thread::get_id());
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    tavik_async_join(&blocker);
    for (int i = 0; i < 65; ++i) {
        tavik_async_join(&jobs[i]);
        tavik_async_join(&jobs[i]); // joining a done job returns at once
        EXPECT_EQ(records[i].runs.load(), 1) << i;
        EXPECT_EQ(jobs[i].state, 2);
    }
    tavik_async_stop_workers(nullptr);
}

TEST(AsyncPool, WorkersAdoptBatchButNeverIdle) {
    fresh_pool("2", nullptr);
    auto run_from = [](int policy, Record& result) {
        std::thread submitter([&] {
            sched_param param{};
            pthread_setschedparam(pthread_self(), policy, &param);
            async_job job{};
            tavik_async_start_pixels(&job, record, &result);
            // The policy is the worker's only when a worker runs it.
            for (int i = 0; i < 2000 && result.runs.load() == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            tavik_async_join(&job);
        });
        submitter.join();
    };
    Record batch;
    run_from(SCHED_BATCH, batch);
    EXPECT_EQ(batch.policy, SCHED_BATCH);
    // The worker went back to its own class after the job.
    Record other;
    run_from(SCHED_OTHER, other);
    EXPECT_EQ(other.policy, SCHED_OTHER);
    Record idle;
    run_from(SCHED_IDLE, idle);
    ASSERT_EQ(idle.runs.load(), 1);
    ASSERT_EQ(std::string(idle.name).rfind("tavik-async-", 0), 0u);
    EXPECT_NE(idle.policy, SCHED_IDLE);
    tavik_async_stop_workers(nullptr);
}

TEST(AsyncPool, CancellationIsOffWithoutTheEntryPoints) {
    fresh_pool("1", nullptr);
    EXPECT_EQ(tavik_async_cancelled(), 0);
    async_job job{};
    Record r;
    tavik_async_start_chain(&job, record, &r);
    tavik_async_join(&job);
    EXPECT_EQ(job.cancel_scope, nullptr);
    EXPECT_EQ(job.scope_swap, nullptr);
    tavik_async_stop_workers(nullptr);
    // A stopped pool is built again by the next submission.
    async_job again{};
    tavik_async_start_pixels(&again, record, &r);
    tavik_async_join(&again);
    int workers = 0;
    tavik_async_pool_state(&workers, nullptr);
    EXPECT_EQ(workers, 1);
    EXPECT_EQ(r.runs.load(), 2);
    tavik_async_stop_workers(nullptr);
}

} // namespace
} // namespace tavik::module::test
