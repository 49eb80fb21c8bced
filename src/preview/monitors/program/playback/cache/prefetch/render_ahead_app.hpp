#pragma once
// The render-ahead planner against the running application: the playback
// slot, the foreground window's frame cache domain, the preview's GPU
// present pool and the program graph's playback lane. `install_render_ahead`
// manages the spawner on `app`, so that every playback frame cache prepared
// for it starts its worker. Kept light: the application's start-up includes
// it.

#include <memory>

namespace tavik::platform {
class AppHandle;
}
namespace tavik::commands::metal_preview::program::playback::cache {
struct LookaheadPlanner;
}

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

class RenderAheadHost;

// `app` must outlive every worker (the application's shell does).
std::unique_ptr<RenderAheadHost> make_app_render_ahead_host(platform::AppHandle& app, const LookaheadPlanner& planner);
void install_render_ahead(platform::AppHandle& app);

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
