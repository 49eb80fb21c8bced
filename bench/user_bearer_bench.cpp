// Bearer selection for an ordinary call, when the access token is fresh:
// an expiry check, a short read lock and a copy, no request. Measured
// against the least it could be as a task, a coroutine copying a string
// under a std::shared_mutex read lock, and against the same with the clock
// read and compared to an expiry, which the bearer cannot skip; beside them
// the bare copy with no coroutine at all. Every call is awaited from inside one run-time task,
// as the connectors await it, so entering the run time is not what is
// timed; each answer is checked to be the token before the next call.

#include <chrono>
#include <optional>
#include <shared_mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "interleaved_ratios.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"

namespace {

const std::string kToken(96, 't');  // about the size of a real access token

tavik::server::TavikServerClient& fresh_client() {
    static tavik::server::TavikServerClient client = [] {
        auto created = tavik::server::TavikServerClient::create(tavik::server::ServerConfig{});
        created->set_access_token(kToken);
        created->set_token_expiry(3600);
        return std::move(*created);
    }();
    return client;
}

struct GuardedToken {
    mutable std::shared_mutex mutex;
    std::string token = kToken;
};

std::string read_guarded(const GuardedToken& guarded) {
    std::shared_lock lock(guarded.mutex);
    return guarded.token;
}

tavik::runtime::Task<std::string> read_guarded_task(const GuardedToken& guarded) { co_return read_guarded(guarded); }

// The token unless it expires within a minute of the wall clock's now.
tavik::runtime::Task<std::optional<std::string>> read_unexpired_task(const GuardedToken& guarded,
                                                                     std::chrono::system_clock::time_point expiry) {
    if (expiry - std::chrono::system_clock::now() <= std::chrono::seconds(60)) co_return std::nullopt;
    co_return read_guarded(guarded);
}

tavik::runtime::Task<void> user_bearer_loop(benchmark::State* state, const tavik::server::TavikServerClient* client) {
    for (auto _ : *state) {
        auto selecting = client->user_bearer();
        auto bearer = co_await std::move(selecting);
        if (!bearer || *bearer != kToken) {
            state->SkipWithError("user_bearer did not answer the fresh token");
            break;
        }
    }
}

tavik::runtime::Task<void> task_read_loop(benchmark::State* state, const GuardedToken* guarded) {
    for (auto _ : *state) {
        auto reading = read_guarded_task(*guarded);
        std::string copy = co_await std::move(reading);
        if (copy != kToken) {
            state->SkipWithError("the guarded token was not read");
            break;
        }
    }
}

tavik::runtime::Task<void> unexpired_read_loop(benchmark::State* state, const GuardedToken* guarded) {
    const auto expiry = std::chrono::system_clock::now() + std::chrono::hours(1);
    for (auto _ : *state) {
        auto reading = read_unexpired_task(*guarded, expiry);
        std::optional<std::string> copy = co_await std::move(reading);
        if (copy != kToken) {
            state->SkipWithError("the guarded token was not read");
            break;
        }
    }
}

tavik::runtime::Task<void> plain_read_loop(benchmark::State* state, const GuardedToken* guarded) {
    for (auto _ : *state) {
        std::string copy = read_guarded(*guarded);
        benchmark::DoNotOptimize(copy);
        if (copy != kToken) {
            state->SkipWithError("the guarded token was not read");
            break;
        }
    }
    co_return;
}

void BM_UserBearerFreshToken(benchmark::State& state) {
    tavik::runtime::block_on(user_bearer_loop(&state, &fresh_client()));
}
BENCHMARK(BM_UserBearerFreshToken)->UseRealTime();

void BM_SharedMutexStringReadTask(benchmark::State& state) {
    const GuardedToken guarded;
    tavik::runtime::block_on(task_read_loop(&state, &guarded));
}
BENCHMARK(BM_SharedMutexStringReadTask)->UseRealTime();

void BM_ExpiryCheckedStringReadTask(benchmark::State& state) {
    const GuardedToken guarded;
    tavik::runtime::block_on(unexpired_read_loop(&state, &guarded));
}
BENCHMARK(BM_ExpiryCheckedStringReadTask)->UseRealTime();

void BM_SharedMutexStringRead(benchmark::State& state) {
    const GuardedToken guarded;
    tavik::runtime::block_on(plain_read_loop(&state, &guarded));
}
BENCHMARK(BM_SharedMutexStringRead)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_UserBearerFreshToken", "BM_SharedMutexStringReadTask",
          "user_bearer with a fresh token / a task reading a string under std::shared_mutex"},
         {"BM_UserBearerFreshToken", "BM_ExpiryCheckedStringReadTask",
          "user_bearer with a fresh token / a task checking an expiry and reading the string", 1.1},
         {"BM_UserBearerFreshToken", "BM_SharedMutexStringRead",
          "user_bearer with a fresh token / the same read without a task"}});
}
