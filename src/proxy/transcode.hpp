#pragma once
// Rendering proxies: which files one media item needs (its proxy and, for
// the quality profile, its small tile proxy), one decode of the source into
// all of them under staging names, a probe of each, and the move into place;
// then the record of the landed proxy in the project.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "commands/proxy/jobs.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "types/proxy_profile.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::mlt_engine {
class MltDiagnostics;
}
namespace tavik::runtime {
class AsyncSemaphore;
}

namespace tavik::commands::proxy {

// How one item's transcode reports into its batch's job.
struct ProgressContext {
    platform::AppHandle* app = nullptr;
    ProxyJobHandle job;
    std::uint64_t completed = 0;  // items of the job done before this one
    std::uint64_t total = 0;
    float base = 0.0F;
    float span = 1.0F;
    types::ProxyProfile profile = types::ProxyProfile::Performance;
};

// One file to make; the first of a set is the main proxy.
struct ProxyOutput {
    std::filesystem::path path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// What every transcode shares: the engine, the four-permit limiter of MLT
// jobs, and the diagnostics the render records itself in.
struct TranscodeServices {
    std::shared_ptr<const mlt::MltRuntime> runtime;
    std::shared_ptr<runtime::AsyncSemaphore> limiter;
    std::shared_ptr<mlt_engine::MltDiagnostics> diagnostics;
};

// The outputs `item` needs at `main_proxy`; with `tile_only` only a missing
// or invalid tile proxy (none when it is current).
Result<std::vector<ProxyOutput>> proxy_outputs(const mlt::MltRuntime& runtime, const std::filesystem::path& main_proxy,
                                               const types::MediaItem& item, bool tile_only,
                                               types::ProxyProfile profile);

runtime::Task<Result<void>> transcode_proxy_set(std::filesystem::path main_proxy, types::MediaItem item,
                                                TranscodeServices services, bool tile_only, ProgressContext context);

// Renders all `outputs` in one pass, validates each, and moves them into
// place last first, so a main proxy appears only after its tile.
runtime::Task<Result<void>> transcode_and_validate_outputs(std::vector<ProxyOutput> outputs, types::MediaItem item,
                                                           TranscodeServices services, ProgressContext context);

// Records the landed proxy on the project's item and refreshes previews:
// in proxy mode by a sequence version bump, else by dropping the scrub
// graphs of the project's sequences.
runtime::Task<void> store_proxy_path(platform::AppHandle* app, state::app::AppState& state, utils::Uuid media_id,
                                     std::filesystem::path proxy_path, types::ProxyProfile profile);

// The services of `state`'s window.
TranscodeServices transcode_services(state::app::AppState& state, std::shared_ptr<const mlt::MltRuntime> runtime);

}  // namespace tavik::commands::proxy
