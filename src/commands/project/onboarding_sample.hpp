#pragma once
// The onboarding sample project: its files cached per user under their
// BLAKE3 digests, its installation as a new managed project and the landing
// of its example still in a window that has it open.
//
//   auto cache = sample_cache_dir();                           // <cache>/onboarding-sample
//   co_await cache_sample_files(bundle.files, *cache);         // six downloads at a time
// The installation and the landing are in onboarding_sample_install.hpp.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
struct SampleBundle;
struct SampleFile;
}  // namespace tavik::server
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project {

// How many sample files are downloaded at once.
inline constexpr std::size_t SAMPLE_DOWNLOADS_AT_ONCE = 6;

// `<per-user cache folder>/onboarding-sample`; the error is the path
// resolver's text.
std::expected<std::filesystem::path, std::string> sample_cache_dir();

// `<cache_dir>/<blake3>`, the digest text unchanged, or "sample manifest has
// a malformed hash: {}" unless it is 64 hexadecimal digits.
std::expected<std::filesystem::path, std::string> cached_sample_file(const std::filesystem::path& cache_dir,
                                                                    std::string_view blake3);

// Makes sure one manifest entry is cached: a file under its digest name is
// trusted as it is; otherwise it is downloaded (without credentials) and
// verified.
runtime::Task<std::expected<void, std::string>> cache_sample_file(std::filesystem::path cache_dir,
                                                                  server::SampleFile file);

// Caches every entry, SAMPLE_DOWNLOADS_AT_ONCE at a time, under the process's
// one sample-cache lock. The first failure ends the fill (the rest of its
// group still finishes) and is answered.
runtime::Task<std::expected<void, std::string>> cache_sample_files(std::vector<server::SampleFile> files,
                                                                   std::filesystem::path cache_dir);

// IPC: fills the cache ahead of the installation; null also when the
// server offers no sample.
runtime::Task<std::expected<void, std::string>> onboarding_prefetch_sample(
    platform::AppHandle* app, std::shared_ptr<server::TavikServerClient> client);

// Binds the three onboarding commands.
Result<void> register_onboarding_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
