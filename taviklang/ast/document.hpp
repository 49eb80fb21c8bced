#pragma once
// The blocks of a timeline-language document and its root `TavikFile`. No
// JSON form. Every block is a plain value: copying one copies every string,
// list and nested block, so a copy shares nothing with its original.
//
// Blocks read from text carry their `span` and the comments the reader
// attached around them (leading: "// text" lines before the block; trailing:
// after its closing brace); blocks built in memory have neither.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "taviklang/ast/animation.hpp"
#include "taviklang/ast/audio.hpp"
#include "taviklang/ast/clip_ops.hpp"
#include "taviklang/ast/colour.hpp"
#include "taviklang/ast/effects.hpp"
#include "taviklang/ast/mask.hpp"
#include "taviklang/ast/names.hpp"
#include "taviklang/ast/spatial.hpp"
#include "taviklang/ast/text.hpp"
#include "taviklang/ast/time.hpp"

namespace taviklang::ast {

enum class AssetType { Video, Audio, Image, Font, Lut, Subtitle };

template <>
struct EnumNames<AssetType> {
    static constexpr std::array<std::string_view, 6> json{"Video", "Audio", "Image",
                                                          "Font",  "Lut",   "Subtitle"};
    static constexpr std::array<std::string_view, 6> text{"video", "audio", "image",
                                                          "font",  "lut",   "subtitle"};
};

enum class TransitionType {
    Fade, Dissolve, Wipe, Slide, Push, ZoomIn, ZoomOut, IrisOpen, IrisClose, Pixelize,
    DipToBlack, DipToWhite, Cover, Reveal, Squeeze, Radial, Glitch, BlurDissolve, LumaFade,
};
enum class TransitionAlign { Start, End, Center };

// Debug names (`name(TransitionType::DipToBlack)` is "DipToBlack"), as the
// linter and the exporters print them.
template <>
struct EnumNames<TransitionType> {
    static constexpr std::array<std::string_view, 19> json{
        "Fade",       "Dissolve",   "Wipe",    "Slide",  "Push",    "ZoomIn",   "ZoomOut",
        "IrisOpen",   "IrisClose",  "Pixelize", "DipToBlack", "DipToWhite", "Cover", "Reveal",
        "Squeeze",    "Radial",     "Glitch",  "BlurDissolve", "LumaFade"};
    static constexpr std::array<std::string_view, 19> text{
        "fade",       "dissolve",   "wipe",    "slide",  "push",    "zoom_in",  "zoom_out",
        "iris_open",  "iris_close", "pixelize", "dip_to_black", "dip_to_white", "cover", "reveal",
        "squeeze",    "radial",     "glitch",  "blur_dissolve", "luma_fade"};
};
template <>
struct EnumNames<TransitionAlign> {
    static constexpr std::array<std::string_view, 3> json{"Start", "End", "Center"};
    static constexpr std::array<std::string_view, 3> text{"start", "end", "center"};
};

struct ExportSettings {
    std::optional<std::string> format;
    std::optional<std::string> codec;
    std::optional<std::string> bitrate;
    std::optional<std::uint32_t> quality;
    std::optional<std::string> profile;
    std::optional<std::string> preset;
    std::optional<std::string> audio_codec;
    std::optional<std::string> audio_bitrate;
    std::optional<std::uint32_t> audio_sample_rate;
    std::optional<std::string> pixel_format;
    std::optional<Duration> range_in;
    std::optional<Duration> range_out;
    friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

struct ProjectBlock {
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> fps;
    std::optional<std::uint32_t> sample_rate;
    std::optional<LoudnessOps> loudness;
    std::optional<ExportSettings> export_settings;  // the "export" block
    std::optional<Span> span;
    std::vector<std::string> leading_comments;
    std::vector<std::string> trailing_comments;
    friend bool operator==(const ProjectBlock&, const ProjectBlock&) = default;
};

struct AssetBlock {
    std::string name;
    AssetType asset_type = AssetType::Video;
    std::string file;
    std::optional<std::string> id;
    std::optional<std::string> description;
    std::optional<Duration> duration;
    std::optional<double> fps;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::uint32_t> channels;
    std::optional<std::uint32_t> sample_rate;
    std::vector<std::string> tags;
    std::optional<std::string> family;
    std::optional<std::string> weight;
    std::vector<std::string> language;
    std::optional<Span> span;
    std::vector<std::string> leading_comments;
    std::vector<std::string> trailing_comments;
    friend bool operator==(const AssetBlock&, const AssetBlock&) = default;
};

enum class MarkerColor { Red, Orange, Yellow, Green, Cyan, Blue, Purple, Pink, White };
enum class MarkerType { Chapter, Comment };

template <>
struct EnumNames<MarkerColor> {
    static constexpr std::array<std::string_view, 9> json{
        "Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Purple", "Pink", "White"};
    static constexpr std::array<std::string_view, 9> text{
        "red", "orange", "yellow", "green", "cyan", "blue", "purple", "pink", "white"};
};
template <>
struct EnumNames<MarkerType> {
    static constexpr std::array<std::string_view, 2> json{"Chapter", "Comment"};
    static constexpr std::array<std::string_view, 2> text{"chapter", "comment"};
};

struct MarkerNode {
    Duration at;
    std::optional<Duration> end;
    std::optional<std::string> id;
    std::string label;
    std::optional<std::string> notes;
    std::optional<MarkerType> marker_type;
    std::optional<MarkerColor> color;
    std::optional<Span> span;
    friend bool operator==(const MarkerNode&, const MarkerNode&) = default;
};

enum class FitMode { Letterbox, Crop, Stretch };
enum class RetimeMethod { Nearest, Blend, OpticalFlow };
enum class TransitionDirection { Left, Right, Up, Down };

template <>
struct EnumNames<FitMode> {
    static constexpr std::array<std::string_view, 3> json{"Letterbox", "Crop", "Stretch"};
    static constexpr std::array<std::string_view, 3> text{"letterbox", "crop", "stretch"};
};
template <>
struct EnumNames<RetimeMethod> {
    static constexpr std::array<std::string_view, 3> json{"Nearest", "Blend", "OpticalFlow"};
    static constexpr std::array<std::string_view, 3> text{"nearest", "blend", "optical_flow"};
};
template <>
struct EnumNames<TransitionDirection> {
    static constexpr std::array<std::string_view, 4> json{"Left", "Right", "Up", "Down"};
    static constexpr std::array<std::string_view, 4> text{"left", "right", "up", "down"};
};

// A transition at a clip's edge, or standing between items of a track.
struct TransitionNode {
    TransitionType transition_type = TransitionType::Fade;
    Duration duration;
    TransitionAlign align = TransitionAlign::End;
    std::optional<TransitionDirection> direction;
    std::optional<double> softness;
    std::optional<Span> span;
    friend bool operator==(const TransitionNode&, const TransitionNode&) = default;
};

// A held frame: `at` is a source time of the clip, `duration` how long it holds.
struct FreezeFrame {
    Duration at;
    Duration duration;
    friend bool operator==(const FreezeFrame&, const FreezeFrame&) = default;
};

// One clip of a track: where it sits, what it shows and how it is treated.
struct ClipNode {
    std::optional<Span> span;
    std::string asset;  // the asset name after "clip"; empty when none
    std::optional<std::string> id;
    std::optional<bool> enabled;
    std::optional<std::string> link;
    std::vector<std::string> apply;  // asset names, one per `apply` line
    std::optional<Duration> timeline_in;
    std::optional<Duration> in;
    std::optional<Duration> out;
    std::optional<Duration> audio_in;
    std::optional<Duration> audio_out;
    std::optional<AnimatableValue<double>> speed;
    std::optional<Duration> offset;
    std::optional<bool> reverse;
    std::optional<RetimeMethod> retime;
    std::optional<FreezeFrame> freeze;
    std::optional<std::uint32_t> loop;
    std::optional<SpatialOps> spatial;
    std::optional<AnimatableValue<double>> opacity;
    std::optional<FitMode> fit;
    std::optional<std::string> background;
    std::optional<BlendMode> blend;
    std::optional<ColorOps> color;
    std::optional<AudioOps> audio;
    std::vector<Effect> effects;
    std::optional<ChromaKeyOps> chroma_key;
    std::optional<LensCorrectionOps> lens_correction;
    std::optional<StabilizeOps> stabilize;
    std::optional<ClipMatte> matte;
    std::vector<MaskNode> masks;
    std::optional<TransitionNode> transition;
    friend bool operator==(const ClipNode&, const ClipNode&) = default;
};

// Empty time on a track.
struct GapNode {
    Duration duration;
    std::optional<Span> span;
    friend bool operator==(const GapNode&, const GapNode&) = default;
};

// Texts and shapes that share timing, opacity and a transform and render
// as one title. Of the transform, only scale, position and rotation are
// written.
struct GraphicsGroup {
    std::optional<std::string> id;
    std::optional<Duration> in;
    std::optional<Duration> out;
    std::optional<AnimatableValue<double>> opacity;
    SpatialOps spatial;
    std::vector<std::variant<ShapeNode, TextNode>> items;  // in text order
    std::optional<Span> span;
    friend bool operator==(const GraphicsGroup&, const GraphicsGroup&) = default;
};

struct TrackItem {
    std::variant<ClipNode, TransitionNode, TextNode, ShapeNode, MarkerNode, GapNode, GraphicsGroup> item;
    friend bool operator==(const TrackItem&, const TrackItem&) = default;
};

// How a track's sound is lowered while the trigger asset sounds.
struct DuckingBlock {
    std::string trigger;  // an asset name; empty when not written
    std::optional<double> amount;
    std::optional<Duration> attack;
    std::optional<Duration> release;
    friend bool operator==(const DuckingBlock&, const DuckingBlock&) = default;
};

struct TrackBlock {
    std::string name;
    std::optional<std::string> id;
    std::optional<bool> adjustment;
    std::optional<bool> enabled;
    std::optional<bool> mute;
    std::optional<bool> solo;
    std::optional<bool> locked;
    std::optional<AnimatableValue<double>> volume;
    std::optional<AnimatableValue<double>> pan;
    std::optional<DuckingBlock> ducking;
    std::vector<TrackItem> items;  // in text order
    std::optional<Span> span;
    std::vector<std::string> leading_comments;
    std::vector<std::string> trailing_comments;
    friend bool operator==(const TrackBlock&, const TrackBlock&) = default;
};

struct SequenceBlock {
    std::string name;
    std::optional<std::string> id;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> fps;
    ColorOps color_ops;
    std::vector<Effect> effects;
    std::optional<AnimatableValue<double>> opacity;
    std::vector<TrackBlock> tracks;
    std::optional<Span> span;
    std::vector<std::string> leading_comments;
    std::vector<std::string> trailing_comments;
    friend bool operator==(const SequenceBlock&, const SequenceBlock&) = default;
};

struct PresetBlock {
    std::string name;
    std::optional<ColorOps> color;
    std::optional<AudioOps> audio;
    std::vector<Effect> effects;
    std::optional<AnimatableValue<CropRect>> crop;
    std::optional<AnimatableValue<Scale>> scale;
    std::optional<AnimatableValue<Position>> position;
    std::optional<AnimatableValue<Position>> anchor;
    std::optional<AnimatableValue<double>> rotation;
    std::optional<AnimatableValue<double>> opacity;
    std::optional<FitMode> fit;
    std::optional<BlendMode> blend;
    std::optional<Span> span;
    std::vector<std::string> leading_comments;
    std::vector<std::string> trailing_comments;
    friend bool operator==(const PresetBlock&, const PresetBlock&) = default;
};

enum class CaptionKind { Captions, Subtitles, Descriptions };
enum class CaptionOutput { BurnIn, Sidecar };
enum class CaptionBlockFormat { Srt, Webvtt, Ass };
enum class MulticamSync { Timecode, Audio, Manual };

template <>
struct EnumNames<CaptionKind> {
    static constexpr std::array<std::string_view, 3> json{"Captions", "Subtitles", "Descriptions"};
    static constexpr std::array<std::string_view, 3> text{"captions", "subtitles", "descriptions"};
};
template <>
struct EnumNames<CaptionOutput> {
    static constexpr std::array<std::string_view, 2> json{"BurnIn", "Sidecar"};
    static constexpr std::array<std::string_view, 2> text{"burn-in", "sidecar"};
};
template <>
struct EnumNames<CaptionBlockFormat> {
    static constexpr std::array<std::string_view, 3> json{"Srt", "Webvtt", "Ass"};
    static constexpr std::array<std::string_view, 3> text{"srt", "webvtt", "ass"};
};
template <>
struct EnumNames<MulticamSync> {
    static constexpr std::array<std::string_view, 3> json{"Timecode", "Audio", "Manual"};
    static constexpr std::array<std::string_view, 3> text{"timecode", "audio", "manual"};
};

// A cue's own look and placement, over its block's.
struct CaptionEntryStyle {
    TextStyle style;
    std::optional<std::uint32_t> margin_v;
    std::optional<DimensionValue> position_x;
    std::optional<DimensionValue> position_y;
    friend bool operator==(const CaptionEntryStyle&, const CaptionEntryStyle&) = default;
};

// One timed cue; nothing orders cues or checks that they do not overlap.
struct CaptionEntry {
    Duration start;
    Duration end;
    std::string text;
    std::optional<CaptionEntryStyle> entry_style;
    friend bool operator==(const CaptionEntry&, const CaptionEntry&) = default;
};

struct CaptionBlock {
    std::optional<std::string> name;
    TextStyle style;
    std::optional<std::string> id;
    std::optional<std::string> lang;
    std::optional<CaptionKind> kind;
    std::optional<CaptionOutput> output;
    std::optional<CaptionBlockFormat> format;
    std::optional<DimensionValue> width;
    std::optional<DimensionValue> height;
    std::optional<DimensionValue> position_x;
    std::optional<DimensionValue> position_y;
    std::optional<std::uint32_t> margin_v;
    std::optional<std::string> line_break;
    std::vector<CaptionEntry> entries;  // in text order
    std::optional<Span> span;
    std::vector<std::string> leading_comments;
    std::vector<std::string> trailing_comments;
    friend bool operator==(const CaptionBlock&, const CaptionBlock&) = default;
};

// One camera of a multicam: an asset with its sync offset, usable range and
// its own grade, transform and effects. Of the transform, only crop, scale,
// position and rotation are written.
struct AngleBlock {
    std::string name;
    std::string source;  // an asset name; empty when not given
    std::optional<Duration> offset;
    struct Range {
        Duration in;
        Duration out;
        friend bool operator==(const Range&, const Range&) = default;
    };
    std::optional<Range> available_range;
    ColorOps color;
    SpatialOps spatial;
    std::vector<Effect> effects;
    std::optional<Span> span;
    friend bool operator==(const AngleBlock&, const AngleBlock&) = default;
};

// Which angle is live from `start` to `end`, and whose sound is heard.
struct CutEntry {
    Duration start;
    Duration end;
    std::string angle;
    std::optional<std::string> audio_angle;
    std::optional<TransitionNode> transition;
    ColorOps color;  // a grade of this cut alone; empty when none is written
    std::vector<Effect> effects;
    friend bool operator==(const CutEntry&, const CutEntry&) = default;
};

struct MulticamBlock {
    std::string name;
    std::optional<MulticamSync> sync;
    std::optional<std::string> default_angle;
    std::optional<std::string> audio;  // absent: the sound follows the video angle
    std::vector<AngleBlock> angles;
    std::vector<CutEntry> cuts;  // of every cuts block, in text order
    std::optional<Span> span;
    std::vector<std::string> leading_comments;
    std::vector<std::string> trailing_comments;
    friend bool operator==(const MulticamBlock&, const MulticamBlock&) = default;
};

// One `include "path"` line.
struct IncludeStmt {
    std::optional<Span> span;
    std::string path;  // the string literal, unescaped
    std::vector<std::string> leading_comments;
    std::vector<std::string> trailing_comments;
    friend bool operator==(const IncludeStmt&, const IncludeStmt&) = default;
};

// The root of one document. Lists keep the order of the text; a later
// project block replaces an earlier one.
struct TavikFile {
    std::optional<ProjectBlock> project;
    std::vector<AssetBlock> assets;
    std::vector<PresetBlock> presets;
    std::vector<TrackBlock> tracks;  // written at the top level
    std::vector<CaptionBlock> captions;
    std::vector<SequenceBlock> sequences;
    std::vector<MulticamBlock> multicams;
    std::vector<IncludeStmt> includes;
    std::vector<std::string> leading_comments;   // printed at the head of the text
    std::vector<std::string> trailing_comments;  // printed at its end
    friend bool operator==(const TavikFile&, const TavikFile&) = default;
};

}  // namespace taviklang::ast
