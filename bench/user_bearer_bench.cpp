// Bearer selection for an ordinary call, when the access token is fresh:
// only short read locks and a copy, no request. Measured against the least
// it could be, copying a string under a std::shared_mutex read lock, both
// from inside one run-time task so that entering the run time is not what
// is timed. The last line gives their ratio (about 1 is the aim).

#include <shared_mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "ratio_report.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"

namespace {

constexpr int kCallsPerBatch = 1000;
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

tavik::runtime::Task<std::size_t> user_bearer_batch(const tavik::server::TavikServerClient& client) {
    std::size_t bytes = 0;
    for (int i = 0; i < kCallsPerBatch; ++i) {
        auto bearer = co_await client.user_bearer();
        bytes += bearer ? bearer->size() : 0;
    }
    co_return bytes;
}

struct GuardedToken {
    mutable std::shared_mutex mutex;
    std::string token = kToken;
};

tavik::runtime::Task<std::size_t> shared_mutex_batch(const GuardedToken& guarded) {
    std::size_t bytes = 0;
    for (int i = 0; i < kCallsPerBatch; ++i) {
        std::string copy;
        {
            std::shared_lock lock(guarded.mutex);
            copy = guarded.token;
        }
        benchmark::DoNotOptimize(copy);
        bytes += copy.size();
    }
    co_return bytes;
}

void BM_UserBearerFreshToken(benchmark::State& state) {
    const auto& client = fresh_client();
    for (auto _ : state) {
        std::size_t bytes = tavik::runtime::block_on(user_bearer_batch(client));
        if (bytes != kToken.size() * kCallsPerBatch) {
            state.SkipWithError("user_bearer did not answer the fresh token");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerBatch);
}
BENCHMARK(BM_UserBearerFreshToken);

void BM_SharedMutexStringRead(benchmark::State& state) {
    const GuardedToken guarded;
    for (auto _ : state) benchmark::DoNotOptimize(tavik::runtime::block_on(shared_mutex_batch(guarded)));
    state.SetItemsProcessed(state.iterations() * kCallsPerBatch);
}
BENCHMARK(BM_SharedMutexStringRead);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_UserBearerFreshToken", "BM_SharedMutexStringRead",
          "user_bearer with a fresh token / a string read under std::shared_mutex"}});
}
