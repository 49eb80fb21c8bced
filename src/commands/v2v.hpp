#pragma once
// The page's video-to-video commands: the facts of a source video, one
// range cut out of it, or the whole video split into overlapping segments,
// each rendered into its own H.264 file in a fresh session folder.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::v2v {

struct V2vSourceInfo {
    double duration = 0;
    double fps = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct V2vSegment {
    std::uint64_t index = 0;
    double start_time = 0;
    double end_time = 0;
    std::string file_path;
};

struct V2vSplitResult {
    std::vector<V2vSegment> segments;
    double total_duration = 0;
    double overlap_secs = 0;  // after clamping
};

// Binds `v2v_probe_duration`, `v2v_trim_range` and `v2v_split_video`.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::v2v

template <>
struct tavik::json::Codec<tavik::commands::v2v::V2vSourceInfo>
    : tavik::json::Record<tavik::commands::v2v::V2vSourceInfo, "V2vSourceInfo"> {
    using T = tavik::commands::v2v::V2vSourceInfo;
    static constexpr auto fields = std::tuple{field<"duration">(&T::duration), field<"fps">(&T::fps),
                                              field<"width">(&T::width), field<"height">(&T::height)};
};

template <>
struct tavik::json::Codec<tavik::commands::v2v::V2vSegment>
    : tavik::json::Record<tavik::commands::v2v::V2vSegment, "V2vSegment"> {
    using T = tavik::commands::v2v::V2vSegment;
    static constexpr auto fields = std::tuple{field<"index">(&T::index), field<"start_time">(&T::start_time),
                                              field<"end_time">(&T::end_time), field<"file_path">(&T::file_path)};
};

template <>
struct tavik::json::Codec<tavik::commands::v2v::V2vSplitResult>
    : tavik::json::Record<tavik::commands::v2v::V2vSplitResult, "V2vSplitResult"> {
    using T = tavik::commands::v2v::V2vSplitResult;
    static constexpr auto fields =
        std::tuple{field<"segments">(&T::segments), field<"total_duration">(&T::total_duration),
                   field<"overlap_secs">(&T::overlap_secs)};
};

// Compiled once, in v2v.cpp.
TAVIK_JSON_EXTERN(tavik::commands::v2v::V2vSourceInfo);
TAVIK_JSON_EXTERN(tavik::commands::v2v::V2vSegment);
TAVIK_JSON_EXTERN(tavik::commands::v2v::V2vSplitResult);
