#pragma once
// The scrub graph compile: makes sure one render worker session holds a live
// MLT graph of a sequence, built from a snapshot of the project taken under
// a short read lock, and says whether that graph still matches the project
// once the compile is over.
//
//   CompileGraphInputs in{.app = app, .sequence_id = id, .lane = ScrubGraphLane::Preview, ...};
//   auto ticket = co_await compile_graph(std::move(in));
//   if (!ticket) fail(ticket.error());          // PlaybackError
//   else if (!*ticket) retry_later();           // the inputs moved on: no graph
//   else render((*ticket)->graph_stamp);
//
// The compile itself (and the reuse of a graph the session already holds)
// belongs to the sessions; this chooses the session, gathers the inputs,
// runs the request on the blocking pool, starts a missing stabiliser
// analysis and decides whether the result can be used.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "effect_filters/compile_options.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::program::mlt_path {

// The graph session a compile goes to.
enum class ScrubGraphLane : std::uint8_t {
    // The program graph session: the audio-only graph program playback plays.
    Program = 0,
    // The frame session's preview sub-session for the effects setting.
    Preview = 1,
    // The low-resolution motion sub-session.
    Motion = 2,
    // The playback slot of the frame session for the effects setting.
    SharedPlayback = 3,
};

// What a usable compile answers: the sequence revision the graph was
// compiled from, and the stamp renders name the graph by. The stamp only
// grows: a graph rebuilt after a frame was painted carries a newer one.
struct GraphTicket {
    std::uint64_t revision = 0;
    std::uint64_t graph_stamp = 0;
    friend bool operator==(const GraphTicket&, const GraphTicket&) = default;
};

struct CompileGraphInputs {
    // The revision the caller's request was built from; none accepts any.
    std::optional<std::uint64_t> expected_revision;
    platform::AppHandle* app = nullptr;
    // The sequence, as hyphenated UUID text.
    std::string sequence_id;
    // Raised by the caller once its request is superseded.
    std::shared_ptr<std::atomic<bool>> cancel;
    ScrubGraphLane lane = ScrubGraphLane::Preview;
    // 1 to 8; counts only on the motion lane.
    std::uint8_t motion_divisor = 1;
    bool use_proxies = false;
    // The project's proxy mode as the request saw it. Apart from
    // `use_proxies` because the motion graph always uses proxies.
    bool proxy_mode = false;
    bool preview_effects = true;
    bool pregrade = false;
};

// The six options a lane compiles with: proxies as asked, captions
// projected, the effects setting, audio only on the program lane alone,
// short audio rejected, and the divisor on the motion lane alone.
mlt_engine::compiler::MltCompileOptions scrub_compile_options(ScrubGraphLane lane, std::uint8_t motion_divisor,
                                                              bool use_proxies, bool preview_effects);

// The id a sequence's graph is held under: its own, or with pre-grade the
// id of its pre-graded copy.
utils::Uuid scrub_graph_id(const utils::Uuid& sequence_id, bool pregrade);

// Nothing when the inputs moved on, the compile was cancelled or a
// stabiliser analysis had to be started first: the caller may try again.
// Never paints and never touches the frame caches.
runtime::Task<Result<std::optional<GraphTicket>>> compile_graph(CompileGraphInputs inputs);

}  // namespace tavik::commands::metal_preview::program::mlt_path
