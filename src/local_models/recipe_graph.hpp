#pragma once
// Structural checks of a recipe's ComfyUI API graph: known classes and
// inputs, typed links, exactly one output node, no cycles or dead nodes,
// and, where the output size is off the inference grid, an exact crop of the
// decoded frames. A graph is data only; nothing here runs it. Members of
// graph objects are visited in ascending byte order of their keys (the
// order nlohmann::json keeps), so the first failing node or input in that
// order decides the message.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavik::local_models {

inline constexpr std::size_t kGraphByteLimit = 524288;
inline constexpr std::size_t kGraphNodeLimit = 64;

std::expected<void, std::string> validate_template(const nlohmann::json& graph);
std::expected<void, std::string> validate_resolution(const nlohmann::json& graph, std::uint32_t width,
                                                     std::uint32_t height, std::uint64_t max_pixels);
// "save_video" or "save_image" when exactly one of them is a member.
std::optional<std::string_view> output_node(const nlohmann::json& graph);
// The node that feeds the named link input of `node`.
std::expected<const nlohmann::json*, std::string> linked_node(const nlohmann::json& graph,
                                                              const nlohmann::json& node, std::string_view input);
bool is_video_latent_source(std::string_view class_name);
// A node's `class_type` when it is text; empty otherwise.
std::string_view class_of(const nlohmann::json& node);

}  // namespace tavik::local_models
