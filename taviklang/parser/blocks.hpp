#pragma once
// The builders of the top-level blocks and of the items of a track. Each
// takes its block's node and returns the record, or the first error met
// inside it; nothing of a failed block is kept.

#include "taviklang/ast/document.hpp"
#include "taviklang/parser/parse.hpp"

namespace taviklang::parser {

BuildResult<ast::ProjectBlock> parse_project(const ParseNode& node);
BuildResult<ast::AssetBlock> parse_asset(const ParseNode& node);
BuildResult<ast::PresetBlock> parse_preset(const ParseNode& node);
BuildResult<ast::TrackBlock> parse_track(const ParseNode& node);
BuildResult<ast::GapNode> parse_gap(const ParseNode& node);
BuildResult<ast::CaptionBlock> parse_caption(const ParseNode& node);
BuildResult<ast::SequenceBlock> parse_sequence(const ParseNode& node);
BuildResult<ast::MulticamBlock> parse_multicam(const ParseNode& node);
BuildResult<ast::ClipNode> parse_clip(const ParseNode& node);
// Both spellings of the two-word blend modes ("soft_light", "softlight").
std::optional<ast::BlendMode> blend_from_word(std::string_view text);
BuildResult<ast::AudioOps> parse_audio_ops(const ParseNode& node);
BuildResult<ast::LoudnessOps> parse_loudness_ops(const ParseNode& node);
// Fields the block sets replace, a true mute stays, the chains append.
void merge_audio(ast::AudioOps& into, ast::AudioOps&& block);
BuildResult<ast::TransitionNode> parse_transition(const ParseNode& node);
BuildResult<ast::MarkerNode> parse_marker(const ParseNode& node);
BuildResult<ast::TextNode> parse_text(const ParseNode& node);
BuildResult<ast::ShapeNode> parse_shape(const ParseNode& node);
BuildResult<ast::GraphicsGroup> parse_graphics_group(const ParseNode& node);
BuildResult<ast::ResponsivePin> parse_pin(const ParseNode& node);

// The builders above, for the parse entry.
class ReaderBuilders final : public BlockBuilders {
public:
    BuildResult<ast::ProjectBlock> parse_project(const ParseNode& node) const override;
    BuildResult<ast::AssetBlock> parse_asset(const ParseNode& node) const override;
    BuildResult<ast::PresetBlock> parse_preset(const ParseNode& node) const override;
    BuildResult<ast::TrackBlock> parse_track(const ParseNode& node) const override;
    BuildResult<ast::CaptionBlock> parse_caption(const ParseNode& node) const override;
    BuildResult<ast::SequenceBlock> parse_sequence(const ParseNode& node) const override;
    BuildResult<ast::MulticamBlock> parse_multicam(const ParseNode& node) const override;
};

}  // namespace taviklang::parser
