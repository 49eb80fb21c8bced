#pragma once
// What the tests that run the shipped embedding worker share: the folder of
// the worker stand-ins, the runtime as a finished preparation leaves it
// (the test uv running the shipped worker on Debian's Python, the model
// cache the stand-ins look for, the receipt), ample memory whatever else
// the machine runs, and the worker's retirement between tests.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "media_embeddings/bootstrap.hpp"
#include "media_embeddings/resources.hpp"
#include "media_embeddings/runtime.hpp"
#include "runtime/runtime.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"

namespace tavik::media_embeddings::testing {

inline std::filesystem::path media_workers_dir() {
    return std::filesystem::path(test::build_paths::test_data_dir).parent_path() / "support" / "media_workers";
}

// `python_path`: the worker's PYTHONPATH, the model-library stand-ins by
// default.
inline void install_prepared_runtime(const std::filesystem::path& root, std::string python_path = "") {
    namespace fs = std::filesystem;
    if (python_path.empty()) python_path = (media_workers_dir() / "model_standins").string();
    const fs::path uv = bootstrap::executable(root);
    fs::create_directories(uv.parent_path());
    fs::copy_file(media_workers_dir() / "fake_uv", uv, fs::copy_options::overwrite_existing);
    fs::permissions(uv, fs::perms::owner_all);
    test::write_text(uv.parent_path() / "pythonpath", python_path);
    fs::create_directories(root / "weights" / "models--google--embeddinggemma-2" / "snapshots" /
                           std::string(runtime::REVISION));
    test::write_text(root / "ready.json", nlohmann::json{{"ready", true},
                                                         {"revision", runtime::REVISION},
                                                         {"worker_lock", runtime::worker_lock_digest()},
                                                         {"profile", "media"}}
                                              .dump());
}

// The memory gate has its own tests over injected snapshots.
inline void assume_ample_memory() {
    resources::replace_probe([] {
        constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
        return resources_os::Snapshot{64 * kGiB, 32 * kGiB, false};
    });
}

inline tavik::runtime::Task<void> retire_embedding_worker() {
    auto& worker = runtime::WORKER();
    auto guard = co_await worker.lock.lock(true);
    (void)runtime::retire(worker.slot);
}

}  // namespace tavik::media_embeddings::testing
