#include "preview/monitors/program/mlt_path/motion_proxy.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <variant>

#include "preview/monitors/program/mlt_path/compile.hpp"
#include "media_catalog/proxy.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {

namespace {

namespace ms = mlt_engine::session;
namespace pd = ::tavik::preview::descriptor;
constexpr std::string_view kLogTarget = "motion_proxy";

// What the last warm started was for; a burst of scrubs over one state
// warms once.
struct WarmRecord {
    utils::Uuid key;
    std::uint64_t revision = 0;
    bool preview_effects = false;
    std::uint8_t divisor = 1;
    friend bool operator==(const WarmRecord&, const WarmRecord&) = default;
};

std::mutex warmed_mutex;
std::optional<WarmRecord> warmed;  // guarded by warmed_mutex

struct WarmJob {
    platform::AppHandle* app = nullptr;
    std::string sequence_id;
    utils::Uuid key;
    std::uint64_t revision = 0;
    bool preview_effects = false;
    bool pregrade = false;
    std::uint8_t divisor = 1;
    double time = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

runtime::Task<void> warm_task(WarmJob job) {
    CompileGraphInputs inputs;
    inputs.expected_revision = job.revision;
    inputs.app = job.app;
    inputs.sequence_id = job.sequence_id;
    inputs.lane = ScrubGraphLane::Motion;
    inputs.motion_divisor = job.divisor;
    inputs.use_proxies = true;
    // Warms run only while the project's proxy mode is off; a mode turned
    // on meanwhile makes the compile answer no graph.
    inputs.proxy_mode = false;
    inputs.preview_effects = job.preview_effects;
    inputs.pregrade = job.pregrade;
    auto ticket = co_await compile_graph(std::move(inputs));
    if (!ticket) {
        log::debug(kLogTarget, "MLT motion proxy graph warm declined", {{"error", ticket.error().to_string()}});
        co_return;
    }
    if (!*ticket) co_return;

    auto frames = job.app ? job.app->managed().get<ms::MltFrameSessionManager>() : nullptr;
    if (!frames) co_return;
    const std::uint64_t stamp = (*ticket)->graph_stamp;
    // Renders one frame nobody shows: the render opens and positions the
    // proxy decoders the first drag frame needs.
    auto render = [frames, job, stamp]() {
        const auto options = scrub_compile_options(ScrubGraphLane::Motion, job.divisor, true, job.preview_effects);
        const ms::FrameSize size{motion_side(job.width, job.divisor), motion_side(job.height, job.divisor)};
        auto frame = frames->motion().render_frame_at_seconds_at_size(
            job.key, stamp, size, std::make_shared<std::atomic<bool>>(false), options, job.time);
        if (!frame) {
            log::debug(kLogTarget, "MLT motion proxy decoder warm failed", {{"error", frame.error().message()}});
        }
    };
    try {
        co_await runtime::spawn_blocking(std::move(render));
    } catch (...) {
        // A warm that failed to run leaves nothing to report.
    }
}

}  // namespace

bool proxy_sources_ready(const MotionFrameRequest& request) {
    std::set<utils::Uuid> media;
    for (const pd::DescriptorLayer& layer : request.descriptor.layers) {
        if (std::holds_alternative<pd::NestedLayer>(layer)) return false;
        if (const auto* item = std::get_if<pd::MediaLayerSpec>(&layer)) media.insert(item->media_ref);
    }
    if (media.empty()) return false;
    for (const utils::Uuid& id : media) {
        const auto found = std::ranges::find_if(request.media_items, [&](const types::MediaItem& m) { return m.id == id; });
        if (found == request.media_items.end() || found->is_offline) return false;
        if (!mlt_engine::proxy::current_proxy_path(*found)) return false;
    }
    return true;
}

std::uint8_t motion_divisor_from(const char* value) {
    if (value == nullptr) return 1;
    const char* digits = value[0] == '+' ? value + 1 : value;
    if (*digits == '\0' || std::strlen(digits) > 3) return 1;
    unsigned parsed = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 1;
        parsed = parsed * 10 + static_cast<unsigned>(*c - '0');
    }
    return parsed >= 1 && parsed <= 8 ? static_cast<std::uint8_t>(parsed) : std::uint8_t{1};
}

std::uint8_t motion_preview_divisor() {
    static const std::uint8_t divisor = motion_divisor_from(std::getenv("TAVIK_MOTION_PREVIEW_DIVISOR"));
    return divisor;
}

std::uint32_t motion_side(std::uint32_t side, std::uint8_t divisor) {
    const std::uint32_t divided = side / std::max<std::uint8_t>(divisor, 1);
    return std::max<std::uint32_t>(divided & ~std::uint32_t{1}, 2);
}

utils::Uuid motion_warm_key(const utils::Uuid& sequence_id, bool pregrade) {
    return scrub_graph_id(sequence_id, pregrade);
}

void warm_motion_proxy_graph(platform::AppHandle* app, const std::string& sequence_id, std::uint64_t revision,
                             bool preview_effects, bool pregrade, const MotionFrameRequest& request,
                             std::uint8_t divisor) {
    const std::optional<utils::Uuid> id = utils::Uuid::parse(sequence_id);
    if (!id) return;
    const WarmRecord record{motion_warm_key(*id, pregrade), revision, preview_effects, divisor};
    {
        std::lock_guard lock(warmed_mutex);
        if (warmed == record) return;
        // Kept even if this warm fails: the next state change warms anew.
        warmed = record;
    }
    runtime::spawn(warm_task(WarmJob{app, sequence_id, record.key, revision, preview_effects, pregrade, divisor,
                                     request.time, request.width, request.height}));
}

void reset_motion_warm_record() {
    std::lock_guard lock(warmed_mutex);
    warmed.reset();
}

}  // namespace tavik::commands::metal_preview::program::mlt_path
