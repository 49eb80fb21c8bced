#pragma once
// The loudness of a range of a project media item, measured once: its
// integrated loudness, true peak and loudness range.

#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::loudness {

// Absent readings (silence, a zero peak) are written as null.
struct LoudnessMeasurement {
    std::optional<double> integrated_lufs;
    std::optional<double> true_peak_dbfs;  // the whole range's true peak
    std::optional<double> lra;
    // Carried for the agent's placement receipts; not part of the command's answer.
    std::optional<double> max_momentary_lufs;
};

// Measures [source_in, source_out) of the item with id `media_id`; an empty
// or reversed range measures the whole item, an item without audio answers
// nulls without rendering. Waits at most 30 s for an analysis slot.
runtime::Task<Result<LoudnessMeasurement>> measure_media_range(std::shared_ptr<state::app::AppState> state,
                                                               std::shared_ptr<const mlt::MltRuntime> runtime,
                                                               std::string media_id, double source_in,
                                                               double source_out);

// Binds `measure_clip_loudness` to the calling window's session.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::loudness

template <>
struct tavik::json::Codec<tavik::commands::loudness::LoudnessMeasurement>
    : tavik::json::Record<tavik::commands::loudness::LoudnessMeasurement, "LoudnessMeasurement"> {
    using T = tavik::commands::loudness::LoudnessMeasurement;
    static constexpr auto fields = std::tuple{field<"integrated_lufs">(&T::integrated_lufs),
                                              field<"true_peak_dbfs">(&T::true_peak_dbfs), field<"lra">(&T::lra)};
};

// Compiled once, in loudness.cpp.
TAVIK_JSON_EXTERN(tavik::commands::loudness::LoudnessMeasurement);
