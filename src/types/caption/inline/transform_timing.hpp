#pragma once
// The timing part of an animated transform \t([t1, t2,] [accel,] \tags…):
// its shape, its leading numbers and how far it has progressed at an
// instant. Shared by the clip pass, the style transform and the parser.
//
//   const auto parts = split_transform("t(0,1000,2,\\fscx200)");
//   // parts->parameters == "0,1000,2", parts->tags == "\\fscx200"
//   transform_progress(*parse_transform_parameters(parts->parameters), 500, 1000) == 0.25

#include <optional>
#include <string_view>

namespace tavik::types::caption::inline_tags {

// Nesting limit of \t inside \t for the passes that recurse into it (wrap
// style, clip): seven levels are read, deeper ones are not.
inline constexpr int kMaxTransformDepth = 7;

// Whether any override block holds a \t(…), however malformed inside: the
// cue's look changes while it is shown.
bool has_ass_inline_transform(std::string_view text);

// `t` followed, after trimming, by "(…)".
bool is_transform_form(std::string_view token);

struct TransformParts {
    // Before the first backslash, trimmed, trailing commas dropped.
    std::string_view parameters;
    // From the first backslash to the closing parenthesis.
    std::string_view tags;
};

// None when the token is not in transform form or holds no backslash.
std::optional<TransformParts> split_transform(std::string_view token);

struct TransformParameters {
    double t1 = 0;
    double t2 = 0;  // 0: the end of the cue
    double accel = 1;
};

// No numbers; one (the acceleration); two (t1, t2, truncated toward zero);
// three (t1, t2, acceleration). None for four or more, or for a piece that
// is not a finite decimal number.
std::optional<TransformParameters> parse_transform_parameters(std::string_view parameters);

// 0 before t1, 1 from the end on (t2, or the cue's end when t2 is 0), and
// ((t - t1) / (end - t1))^accel in between, limited to 0..1.
double transform_progress(const TransformParameters& timing, double at_ms, double duration_ms);

}  // namespace tavik::types::caption::inline_tags
