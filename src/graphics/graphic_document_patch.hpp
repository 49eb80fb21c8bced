#pragma once
// Patch operations: the one vocabulary of targeted edits to an HTML graphic,
// read from JSON (object or array form) and applied in order, all or nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavik::graphic_document {

namespace patch {
struct SetVariable {
    std::string name;
    std::string value;
    std::optional<std::string> source;
};
struct RetimeBeat {
    std::string beat;
    double start_secs = 0;
    std::optional<double> duration_secs;
};
struct SetAnchor {
    std::string beat;
    std::optional<std::string> anchor;
};
struct SetTrack {
    std::string track;
    std::optional<std::string> clip_id;
    std::optional<std::string> points;
};
struct SetStyle {
    std::string element;
    std::string property;
    std::optional<std::string> value;
};
struct SetText {
    std::string element;
    std::string value;
};
struct SetAttribute {
    std::string element;
    std::string name;
    std::string value;
};
struct SetMotionKeyframe {
    std::string element;
    std::string property;
    std::uint32_t frame = 0;
    std::string value;
    std::optional<std::string> easing;
};
struct MoveMotionKeyframe {
    std::string element;
    std::string property;
    std::uint32_t from_frame = 0;
    std::uint32_t to_frame = 0;
};
struct DeleteMotionKeyframe {
    std::string element;
    std::string property;
    std::uint32_t frame = 0;
};
struct SetMotionPreset {
    std::string element;
    std::string phase;
    std::string preset;
    std::uint32_t duration_frames = 0;
    std::uint32_t stagger_frames = 0;
    std::string easing;
};
}  // namespace patch

using GraphicPatchOp =
    std::variant<patch::SetVariable, patch::RetimeBeat, patch::SetAnchor, patch::SetTrack, patch::SetStyle,
                 patch::SetText, patch::SetAttribute, patch::SetMotionKeyframe, patch::MoveMotionKeyframe,
                 patch::DeleteMotionKeyframe, patch::SetMotionPreset>;

// One operation, or a list (a JSON array of operations); the reader's
// message on failure. A list fails as a whole.
std::expected<GraphicPatchOp, std::string> read_op(std::string_view json_text);
std::expected<GraphicPatchOp, std::string> read_op(const nlohmann::json& value);
std::expected<std::vector<GraphicPatchOp>, std::string> read_ops(std::string_view json_text);
std::expected<std::vector<GraphicPatchOp>, std::string> read_ops(const nlohmann::json& value);

// The text rewritten by every operation in order, or the message of the
// first that cannot be applied (the caller's text is never touched).
std::expected<std::string, std::string> apply(std::string_view text, const std::vector<GraphicPatchOp>& ops);
std::expected<std::string, std::string> apply_one(std::string_view text, const GraphicPatchOp& op,
                                                  double duration_secs, double fps);

}  // namespace tavik::graphic_document
