#include "commands/project/onboarding_sample.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "persistence/onboarding_sample_install.hpp"
#include "persistence/project_support.hpp"
#include "ipc/bind.hpp"
#include "runtime/sync.hpp"
#include "server/client.hpp"
#include "server/onboarding_sample.hpp"
#include "utils/hash.hpp"
#include "utils/log_span.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

// Every fill of the sample cache holds it, so that two fills never fetch
// the same file at once: the later one finds the files in place.
runtime::AsyncMutex SAMPLE_CACHE_LOCK;

// What the entries of one group of concurrent downloads report.
struct GroupState {
    std::mutex mutex;
    std::size_t left = 0;                    // guarded by mutex
    std::optional<std::string> first_error;  // guarded by mutex
    runtime::Notify done;
};

runtime::Task<void> cache_into_group(fs::path cache_dir, server::SampleFile file, std::shared_ptr<GroupState> group) {
    std::expected<void, std::string> cached;
    try {
        cached = co_await cache_sample_file(std::move(cache_dir), std::move(file));
    } catch (const std::exception& e) {
        cached = std::unexpected(std::string(e.what()));
    }
    bool last = false;
    {
        std::lock_guard guard(group->mutex);
        if (!cached && !group->first_error) group->first_error = std::move(cached.error());
        last = --group->left == 0;
    }
    if (last) group->done.notify_one();
}

}  // namespace

std::expected<fs::path, std::string> sample_cache_dir() {
    auto cache = utils::cache_dir();
    if (!cache) return std::unexpected(cache.error().to_string());
    return *cache / "onboarding-sample";
}

std::expected<fs::path, std::string> cached_sample_file(const fs::path& cache_dir, std::string_view blake3) {
    const bool well_formed =
        blake3.size() == 64 && std::ranges::all_of(blake3, [](char c) { return utils::hex_digit_value(c) >= 0; });
    if (!well_formed) return std::unexpected("sample manifest has a malformed hash: " + std::string(blake3));
    return cache_dir / std::string(blake3);
}

runtime::Task<std::expected<void, std::string>> cache_sample_file(fs::path cache_dir, server::SampleFile file) {
    auto target = cached_sample_file(cache_dir, file.blake3);
    if (!target) co_return std::unexpected(std::move(target.error()));
    fs::path path = std::move(*target);
    // A file under its digest name was verified when it was put there.
    auto check = [path] {
        std::error_code ec;
        return fs::exists(path, ec) && !ec;
    };
    if (co_await runtime::spawn_blocking(std::move(check))) co_return std::expected<void, std::string>{};
    std::optional<std::string> expected = file.blake3;
    auto downloaded =
        co_await server::download_media_to_verified(std::move(file.url), std::move(path), std::move(expected));
    if (!downloaded) co_return std::unexpected(downloaded.error().to_string());
    co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<void, std::string>> cache_sample_files(std::vector<server::SampleFile> files,
                                                                   fs::path cache_dir) {
    runtime::AsyncMutex::Guard held = co_await SAMPLE_CACHE_LOCK.lock();
    for (std::size_t start = 0; start < files.size(); start += SAMPLE_DOWNLOADS_AT_ONCE) {
        const std::size_t end = std::min(files.size(), start + SAMPLE_DOWNLOADS_AT_ONCE);
        auto group = std::make_shared<GroupState>();
        group->left = end - start;
        // The group's downloads run side by side; the next group waits for
        // all of them, so no more than six are ever under way. A transfer
        // on the blocking pool cannot be stopped where it stands, so a
        // failure lets its neighbours finish (a file is only ever renamed
        // into the cache once verified) before the lock is given up.
        for (std::size_t i = start; i < end; ++i) {
            runtime::spawn(cache_into_group(cache_dir, files[i], group));
        }
        co_await group->done.notified();
        std::optional<std::string> failed;
        {
            std::lock_guard guard(group->mutex);
            failed = group->first_error;
        }
        if (failed) co_return std::unexpected(std::move(*failed));
    }
    co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<void, std::string>> onboarding_prefetch_sample(
    platform::AppHandle* /*app*/, std::shared_ptr<server::TavikServerClient> client) {
    const log::Span span(log::Level::info, std::string(kOnboardingSampleLogTarget), "onboarding_prefetch_sample", {});
    auto manifest = co_await server::onboarding_sample(*client);
    if (!manifest) co_return std::unexpected(manifest.error().to_string());
    if (!*manifest) co_return std::expected<void, std::string>{};
    auto cache = sample_cache_dir();
    if (!cache) co_return std::unexpected(std::move(cache.error()));
    std::vector<server::SampleFile> files = std::move((*manifest)->files);
    co_return co_await cache_sample_files(std::move(files), std::move(*cache));
}

Result<void> register_onboarding_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "onboarding_prefetch_sample", &onboarding_prefetch_sample,
                                       ipc::arg::app("app"), ipc::arg::state<server::TavikServerClient>("client"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "onboarding_install_sample", &onboarding_install_sample,
                                       ipc::arg::app("app"), ipc::arg::state<server::TavikServerClient>("client"),
                                       ipc::arg::json<std::string>("name"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "onboarding_land_example", &onboarding_land_example,
                             ipc::arg::session("state"));
}

}  // namespace tavik::commands::project
