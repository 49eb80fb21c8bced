#pragma once
// What program playback asks of the program monitor before it renders: the
// output size of a playback at a preview divisor, and a program graph
// compiled for the current inputs.

#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>

#include "base/error.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::program {

struct PlaybackOutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PlaybackOutputSize&, const PlaybackOutputSize&) = default;
};

// At least 1×1; a divisor above 1 divides each side, rounds it down to
// even and keeps at least 2; every side above 1 is even.
PlaybackOutputSize playback_preview_size(std::uint32_t width, std::uint32_t height, std::uint32_t divisor);

// One compile of the program graph: its revision, or word that the
// graph's inputs changed while it ran.
struct GraphInputsChanged {};
using GraphCompileOutcome = std::variant<std::uint64_t, GraphInputsChanged>;
using GraphCompile = std::function<Result<GraphCompileOutcome>()>;

inline constexpr int kGraphCompileAttempts = 3;

// Compiles until the inputs hold still, at most three times; other
// compile errors pass through.
Result<std::uint64_t> ensure_program_graph(const GraphCompile& compile);

// Blocking (never call it from a task): the program lane's graph of the
// foreground window's sequence, compiled through the scrub graph compile
// against the project's proxy mode, retried as above. Answers the graph
// stamp renders and program audio name the graph by.
Result<std::uint64_t> ensure_program_graph(platform::AppHandle& app, std::string_view sequence_id, bool effects);

}  // namespace tavik::commands::metal_preview::program
