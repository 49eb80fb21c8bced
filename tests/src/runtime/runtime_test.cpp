#include "runtime/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "base/panic.hpp"

namespace tavik::runtime {
namespace {

struct ThreadFacts {
    std::string name;
    bool has_alternate_stack = false;
};

ThreadFacts facts_here() {
    ThreadFacts facts;
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    facts.name = name;
    stack_t current{};
    facts.has_alternate_stack = sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
    return facts;
}

Task<ThreadFacts> facts_task() { co_return facts_here(); }

TEST(RuntimePools, ThreadsAreOursAndCanReportAStackOverflow) {
    const ThreadFacts async = block_on(facts_task());
    EXPECT_EQ(async.name, "tavik-async");
    EXPECT_TRUE(async.has_alternate_stack);

    auto blocking_work = [] { return facts_here(); };
    const ThreadFacts blocking = block_on([&]() -> Task<ThreadFacts> {
        auto work = blocking_work;
        co_return co_await spawn_blocking(std::move(work));
    }());
    EXPECT_EQ(blocking.name, "tavik-blocking");
    EXPECT_TRUE(blocking.has_alternate_stack);
}

// Records panics while a test runs, restoring the previous hook afterwards.
class RecordedPanics {
public:
    RecordedPanics() {
        previous_ = take_panic_hook();
        set_panic_hook([this](const PanicInfo& info) {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(info.message);
        });
    }
    ~RecordedPanics() { set_panic_hook(std::move(previous_)); }
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    PanicHook previous_;
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

Task<void> throwing(std::string text, std::shared_ptr<std::promise<void>> started) {
    started->set_value();
    throw std::runtime_error(text);
    co_return;
}

Task<void> panicking(std::shared_ptr<std::promise<void>> started) {
    started->set_value();
    panic("already reported");
    co_return;
}

TEST(RuntimeSpawn, AnEscapingExceptionGoesThroughThePanicHookOnce) {
    RecordedPanics panics;
    auto first = std::make_shared<std::promise<void>>();
    auto second = std::make_shared<std::promise<void>>();
    auto first_started = first->get_future();
    auto second_started = second->get_future();
    spawn(throwing("disk vanished", first));
    spawn(panicking(second));
    first_started.wait();
    second_started.wait();
    // The pool lives on: a later task runs, after both completions were handled.
    for (int i = 0; i < 200 && panics.messages().size() < 2; ++i) block_on(sleep_for(std::chrono::milliseconds(5)));
    block_on(sleep_for(std::chrono::milliseconds(50)));  // room for a wrong third report
    auto messages = panics.messages();
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"already reported", "disk vanished"}));
    EXPECT_EQ(block_on(facts_task()).name, "tavik-async");
}

}  // namespace
}  // namespace tavik::runtime
