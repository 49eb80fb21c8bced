#pragma once
// The reference a look sets beside the agent's own frames: what a look
// target names (a project media item, by handle, name or path), how long it
// runs, and its frame at a time. Only the project's own media resolve here;
// a target outside the bin is refused by the resolver's own message.
//
//   auto source = reference_source(state, "clip 3");
//   auto span = reference_span(state, source->path);                    // async
//   auto still = reference_still_from(item, 1.5);                        // blocking

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/tools/tools_graphics_preview.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::tools_graphics_preview {

struct ReferenceSource {
    std::string path;
    bool is_still = false;
};

// The trimmed text as a media item of the calling window's project: its
// path and whether it is a still picture. The resolver's message passes
// through; an item with no picture fails with "reference {} is not a video
// or a still".
runtime::Task<Result<ReferenceSource>> reference_source(state::app::AppState& state, std::string text);

// (duration seconds, frame rate when known) of the project media item with
// that path, read under the project's read lock.
struct ReferenceSpan {
    double duration = 0;
    std::optional<double> fps;
};
runtime::Task<std::optional<ReferenceSpan>> reference_span(state::app::AppState& state, std::string path);

// The project media item with that path, copied under the read lock.
runtime::Task<std::optional<types::MediaItem>> reference_item(state::app::AppState& state, std::string path);

// Renders a media item's frames: one compiled source graph for every still
// asked of it. Blocking.
class ReferenceStills {
public:
    static std::expected<ReferenceStills, std::string> open(const mlt::MltRuntime& runtime,
                                                            const types::MediaItem& item);
    // The frame at `seconds` as RGBA, or the renderer's message.
    std::expected<Picture, std::string> still(double seconds);

    ReferenceStills(ReferenceStills&&) noexcept;
    ReferenceStills& operator=(ReferenceStills&&) noexcept;
    ~ReferenceStills();

private:
    struct Graph;
    explicit ReferenceStills(std::unique_ptr<Graph> graph);
    std::unique_ptr<Graph> graph_;
};

}  // namespace tavik::commands::agent_tools::tools_graphics_preview
