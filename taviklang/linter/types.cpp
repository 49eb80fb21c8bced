// Clips whose settings cannot apply to the kind of their asset.
#include <unordered_map>

#include "taviklang/linter/checks.hpp"
#include "taviklang/linter/rules.hpp"

namespace taviklang::linter {
namespace {

using ast::AssetType;
using ast::ClipNode;

// The language's keyword of each effect kind, in the kinds' order.
constexpr std::array<std::string_view, 22> kEffectKeywords{
    "blur",        "sharpen",       "denoise",   "vignette",   "grain",          "glow",
    "luma_key",    "distortion",    "echo",      "chromatic_aberration", "selective_focus",
    "film_look",   "drop_shadow",   "tint",      "track_matte_key",      "magnify",
    "levels",      "corner_pin",    "lens_flare", "color_key", "mosaic", "lighting_effects"};
static_assert(std::variant_size_v<decltype(ast::Effect::ops)> == kEffectKeywords.size());

struct TypedClip {
    const ClipNode& clip;
    AssetType type;
};

bool spatial_has(const ClipNode& c, auto member) { return c.spatial && ((*c.spatial).*member).has_value(); }
bool audio_has(const ClipNode& c, auto member) { return c.audio && ((*c.audio).*member).has_value(); }

// One row per (asset types, condition); the first column says which types
// the row applies to.
constexpr unsigned bit(AssetType type) { return 1u << static_cast<unsigned>(type); }
struct TypeRow {
    unsigned types;  // bit(type) of each asset type the row applies to
    Rule<TypedClip> rule;
};

#define TAVIKLANG_AUDIO_NO_EFFECT(what, test)                                                              \
    TypeRow {                                                                                              \
        bit(AssetType::Audio), {what, Severity::Warning, "Clip @{}: " what " has no effect on Audio asset",  \
                             [](const TypedClip& t, Hits& h) { if (test(t.clip)) h.add(t.clip.asset); }} \
    }

const TypeRow kTypeRows[] = {
    {bit(AssetType::Font) | bit(AssetType::Lut) | bit(AssetType::Subtitle),
     {"not a clip", Severity::Error, "Asset @{} ({}) cannot be used as a clip",
      [](const TypedClip& t, Hits& h) { h.add(t.clip.asset, ast::name(t.type)); }}},
    {bit(AssetType::Audio),
     {"color", Severity::Warning, "Clip @{}: color operations have no effect on Audio asset",
      [](const TypedClip& t, Hits& h) {
          const auto& c = t.clip.color;
          if (c && (c->brightness || c->contrast || c->saturation || c->temperature || c->lut)) h.add(t.clip.asset);
      }}},
    TAVIKLANG_AUDIO_NO_EFFECT("crop", [](const ClipNode& c) { return spatial_has(c, &ast::SpatialOps::crop); }),
    TAVIKLANG_AUDIO_NO_EFFECT("scale", [](const ClipNode& c) { return spatial_has(c, &ast::SpatialOps::scale); }),
    TAVIKLANG_AUDIO_NO_EFFECT("position", [](const ClipNode& c) { return spatial_has(c, &ast::SpatialOps::position); }),
    {bit(AssetType::Audio),
     {"effects", Severity::Warning, "Clip @{}: {} has no effect on Audio asset",
      [](const TypedClip& t, Hits& h) {
          for (const ast::Effect& effect : t.clip.effects) h.add(t.clip.asset, kEffectKeywords[effect.ops.index()]);
      }}},
    TAVIKLANG_AUDIO_NO_EFFECT("rotation", [](const ClipNode& c) { return spatial_has(c, &ast::SpatialOps::rotation); }),
    TAVIKLANG_AUDIO_NO_EFFECT("flip", [](const ClipNode& c) { return spatial_has(c, &ast::SpatialOps::flip); }),
    TAVIKLANG_AUDIO_NO_EFFECT("opacity", [](const ClipNode& c) { return c.opacity.has_value(); }),
    TAVIKLANG_AUDIO_NO_EFFECT("lens_correction", [](const ClipNode& c) { return c.lens_correction.has_value(); }),
    TAVIKLANG_AUDIO_NO_EFFECT("stabilize", [](const ClipNode& c) { return c.stabilize.has_value(); }),
    TAVIKLANG_AUDIO_NO_EFFECT("matte", [](const ClipNode& c) { return c.matte.has_value(); }),
    {bit(AssetType::Image),
     {"volume", Severity::Warning, "Clip @{}: volume has no effect on Image asset",
      [](const TypedClip& t, Hits& h) { if (audio_has(t.clip, &ast::AudioOps::volume)) h.add(t.clip.asset); }}},
    {bit(AssetType::Image),
     {"fade_in", Severity::Warning, "Clip @{}: fade_in has no effect on Image asset",
      [](const TypedClip& t, Hits& h) { if (audio_has(t.clip, &ast::AudioOps::fade_in)) h.add(t.clip.asset); }}},
    {bit(AssetType::Image),
     {"fade_out", Severity::Warning, "Clip @{}: fade_out has no effect on Image asset",
      [](const TypedClip& t, Hits& h) { if (audio_has(t.clip, &ast::AudioOps::fade_out)) h.add(t.clip.asset); }}},
};

#undef TAVIKLANG_AUDIO_NO_EFFECT

}  // namespace

void check_asset_type_ops(const ast::TavikFile& file, Diagnostics& out) {
    std::unordered_map<std::string_view, AssetType> first_type;
    for (const ast::AssetBlock& asset : file.assets) first_type.try_emplace(asset.name, asset.asset_type);
    for_each_top_level_clip(file, [&](const ast::TrackBlock&, const ClipNode& clip) {
        const auto found = first_type.find(clip.asset);
        if (found == first_type.end()) return;
        const TypedClip subject{clip, found->second};
        for (const TypeRow& row : kTypeRows) {
            if ((row.types & bit(subject.type)) == 0) continue;
            apply_rules(std::span<const Rule<TypedClip>>(&row.rule, 1), subject, out);
        }
    });
}

}  // namespace taviklang::linter
