#pragma once
// Progress of the graphics baked before an export renders: how many graphics
// the item will prepare, a step state that folds the baker's per-graphic
// reports into one fraction and drops those that would not change what the
// page shows, and the watch handed to the baker.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mlt_engine/compiler/html_graphics_watch.hpp"
#include "mlt_engine/export/progress.hpp"
#include "types/export/snapshot.hpp"

namespace tavik::mlt_engine::export_::graphics_progress {

// Distinct HTML graphics the sequence uses, directly or through nested
// sequences; each sequence is walked once.
std::uint32_t graphic_count(const types::export_::SequenceSnapshot& snapshot);

struct Step {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> last_report;  // graphic index, whole percent
    std::vector<std::string> keys;  // in order of first report

    std::optional<GraphicsProgress> advance(std::string_view key, std::uint32_t done, std::uint32_t total,
                                            std::uint32_t expected);
};

// The watch of one item: progress goes to `emit` (progress 0, command 0 of 1,
// with the graphics), the cancel probe reads `cancel_flag`.
compiler::html_graphics::BakeWatch bake_watch(ProgressEmitter emit, std::uint32_t expected,
                                              std::shared_ptr<const std::atomic<bool>> cancel_flag);

}  // namespace tavik::mlt_engine::export_::graphics_progress
