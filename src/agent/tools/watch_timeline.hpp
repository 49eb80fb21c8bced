#pragma once
// watch_timeline: the open sequence watched in motion, with its sound, as
// it exports. The whole sequence is rendered once through the export
// pipeline at no more than 1280 px, loaded as a media item and watched like
// a watch_media item, so windows count in seconds of the sequence. The
// render lives in the private watch folder of the user's cache and is
// removed once its watch has ended.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/export/settings.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::export_ {
struct SequenceSnapshot;
}

namespace tavik::commands::agent_tools::watch_timeline {

// The render size of a sequence: each side scaled by min(1280 / longer, 1),
// at least 2 and rounded down to even.
std::pair<std::uint32_t, std::uint32_t> render_size(std::uint32_t width, std::uint32_t height);

// H.264 at crf 18 (15000 kbps ceiling), AAC 320 kbps, the whole sequence at
// its own rate and render_size.
types::export_::ExportSettings render_settings(std::uint32_t width, std::uint32_t height, double fps);

// The answer of an editor watch with "cut": the sequence id added when its
// "edit_notes" is an array; any other text unchanged.
std::string named_cut(std::string_view answer, const utils::Uuid& sequence_id);

// The dispatcher's entry.
runtime::Task<ToolOutcome> execute(ToolCall call);

}  // namespace tavik::commands::agent_tools::watch_timeline
