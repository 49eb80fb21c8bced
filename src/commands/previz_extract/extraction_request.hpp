#pragma once
// What the page asks extraction to render: a still of one camera at one
// scene time, a video of one camera over a span, or a video following a
// list of camera cuts. Every record refuses keys it does not name, so a
// misspelt field never silently renders something else.

#include <string>
#include <variant>
#include <vector>

#include "previz_cuts/camera_cut.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::previz_extract {

namespace selection {
struct Frame {
    double time_sec = 0;  // scene seconds
    friend bool operator==(const Frame&, const Frame&) = default;
};
struct Range {
    double start_sec = 0;
    double end_sec = 0;
    friend bool operator==(const Range&, const Range&) = default;
};
struct Sequence {
    std::vector<previz_cuts::CameraCut> cuts;
    friend bool operator==(const Sequence&, const Sequence&) = default;
};
}  // namespace selection

using ExtractionSelection = std::variant<selection::Frame, selection::Range, selection::Sequence>;

struct ExtractionRequest {
    std::string camera_id;  // empty when absent; used by frame and range only
    ExtractionSelection selection;
    friend bool operator==(const ExtractionRequest&, const ExtractionRequest&) = default;
};

}  // namespace tavik::commands::previz_extract

namespace tavik::json {

template <>
struct Codec<commands::previz_extract::selection::Frame>
    : Record<commands::previz_extract::selection::Frame, "variant ExtractionSelection::Frame", strict> {
    using M = commands::previz_extract::selection::Frame;
    static constexpr auto fields = std::tuple{field<"time_sec">(&M::time_sec)};
};

template <>
struct Codec<commands::previz_extract::selection::Range>
    : Record<commands::previz_extract::selection::Range, "variant ExtractionSelection::Range", strict> {
    using M = commands::previz_extract::selection::Range;
    static constexpr auto fields = std::tuple{field<"start_sec">(&M::start_sec), field<"end_sec">(&M::end_sec)};
};

template <>
struct Codec<commands::previz_extract::selection::Sequence>
    : Record<commands::previz_extract::selection::Sequence, "variant ExtractionSelection::Sequence", strict> {
    using M = commands::previz_extract::selection::Sequence;
    static constexpr auto fields = std::tuple{field<"cuts">(&M::cuts)};
};

template <>
struct Codec<commands::previz_extract::ExtractionSelection>
    : TaggedEnum<commands::previz_extract::ExtractionSelection, "ExtractionSelection", "kind"> {
    static constexpr auto tags = std::array<std::string_view, 3>{"frame", "range", "sequence"};
};

template <>
struct Codec<commands::previz_extract::ExtractionRequest>
    : Record<commands::previz_extract::ExtractionRequest, "ExtractionRequest", strict> {
    using M = commands::previz_extract::ExtractionRequest;
    static constexpr auto fields = std::tuple{
        field<"camera_id">(&M::camera_id).with_default(),
        field<"selection">(&M::selection),
    };
};

}  // namespace tavik::json

TAVIK_JSON_EXTERN(tavik::commands::previz_extract::selection::Frame);
TAVIK_JSON_EXTERN(tavik::commands::previz_extract::selection::Range);
TAVIK_JSON_EXTERN(tavik::commands::previz_extract::selection::Sequence);
TAVIK_JSON_EXTERN(tavik::commands::previz_extract::ExtractionSelection);
TAVIK_JSON_EXTERN(tavik::commands::previz_extract::ExtractionRequest);
