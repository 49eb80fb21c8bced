#pragma once
// Random syntax trees drawn with a fixed seed, each one printable and read
// back to itself: the round-trip tests of the printer and the linter's
// never-fails property draw from it.
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "taviklang/ast/document.hpp"
#include "taviklang/parser/audio_members.hpp"
#include "taviklang/parser/effect_members.hpp"

namespace taviklang::printer::generator {

using namespace taviklang::ast;

class TreeGenerator {
public:
    explicit TreeGenerator(unsigned seed) : rng_(seed) {}

    TavikFile file() {
        TavikFile f;
        if (chance(0.3)) f.leading_comments = comments();
        for (int i = count(3); i > 0; --i) f.includes.push_back(IncludeStmt{{}, text(), comments(), comments()});
        if (chance(0.7)) f.project = project();
        for (int i = count(4); i > 0; --i) f.assets.push_back(asset());
        for (int i = count(2); i > 0; --i) {
            PresetBlock preset;
            preset.name = name();
            preset.color = maybe<ColorOps>([&] { return color(); });
            preset.audio = maybe<AudioOps>([&] { return audio(); });
            preset.effects = effects();
            preset.crop = maybe<AnimatableValue<CropRect>>([&] { return spatial<CropRect>(); });
            preset.scale = maybe<AnimatableValue<Scale>>([&] { return spatial<Scale>(); });
            preset.position = maybe<AnimatableValue<Position>>([&] { return spatial<Position>(); });
            preset.anchor = maybe<AnimatableValue<Position>>([&] { return spatial<Position>(); });
            preset.rotation = maybe<AnimatableValue<double>>([&] { return animatable(); });
            preset.opacity = maybe<AnimatableValue<double>>([&] { return animatable(); });
            preset.fit = maybe<FitMode>([&] { return static_cast<FitMode>(count(2)); });
            preset.blend = maybe<BlendMode>([&] { return static_cast<BlendMode>(count(23)); });
            preset.leading_comments = comments();
            f.presets.push_back(preset);
        }
        for (int i = count(2); i > 0; --i) {
            TrackBlock t = track();
            t.leading_comments = comments();
            t.trailing_comments = comments();
            f.tracks.push_back(std::move(t));
        }
        for (int i = count(1); i > 0; --i) f.captions.push_back(caption());
        for (int i = count(2); i > 0; --i) f.sequences.push_back(sequence());
        for (int i = count(1); i > 0; --i) f.multicams.push_back(multicam());
        if (chance(0.3)) f.trailing_comments = comments();
        return f;
    }

private:
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    int count(int most) { return std::uniform_int_distribution<int>(0, most)(rng_); }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(rng_)];
    }
    template <class T, class Make>
    std::optional<T> maybe(Make make) {
        if (chance(0.5)) return make();
        return std::nullopt;
    }

    double number() {
        switch (count(5)) {
            case 0: return static_cast<double>(count(100));
            case 1: return -0.0;
            case 2: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
            case 3: return pick<double>({1e-7, 2.5e-300, 1e300, 0.1, 29.97, -14.0, 1e21});
            default: return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng_), count(80) - 40);
        }
    }
    std::uint32_t whole() {
        return pick<std::uint32_t>({0, 1, 24, 1920, 48000, 4294967295u, static_cast<std::uint32_t>(count(100000))});
    }
    std::string name() {
        return pick<std::string>({"V1", "_x", "Überblick", "ÿ", "1st", "a-b", "a b", "x٣", "二〇二四", "", "true",
                                  "Music Bed", "clip"});
    }
    std::string text() {
        return pick<std::string>({"", "plain", "with \"quotes\"", "back\\slash", "line\nbreak\r\ttab", "ünï", "{}",
                                  "// not a comment", "h.264", "264", "-3.5", "8M"});
    }
    std::vector<std::string> comments() {
        std::vector<std::string> out;
        for (int i = count(2); i > 0; --i) out.push_back(pick<std::string>({"note", "", "two words", "x // y"}));
        return out;
    }
    Duration duration() {
        switch (count(4)) {
            case 0: return Duration::from_frames(static_cast<std::uint32_t>(count(1000)), pick<double>({24, 25, 30}));
            case 1: {
                Duration d = Duration::from_screen_timecode(static_cast<std::uint32_t>(count(2)),
                                                           static_cast<std::uint32_t>(count(59)),
                                                           static_cast<std::uint32_t>(count(59)),
                                                           static_cast<std::uint32_t>(count(24)), 25);
                return d;
            }
            case 2: {
                // A negative time reads back exactly only as a decimal: the
                // frame form has no sign.
                const std::uint32_t den = pick<std::uint32_t>({1, 2, 8, 1000, 30000});
                const std::int64_t num = count(100000) - (den == 30000 ? 0 : 50000);
                return Duration::from_rational(num, den);
            }
            default: return Duration::from_secs(std::uniform_real_distribution<double>(0, 1000)(rng_));
        }
    }
    EasingType easing() {
        using Kind = EasingType::Kind;
        switch (count(5)) {
            case 0: return {Kind::EaseIn};
            case 1: return {Kind::EaseOut};
            case 2: return {Kind::EaseInOut};
            case 3: return {Kind::Hold};
            case 4: return EasingType::cubic_bezier(number(), number(), number(), number());
            default: return {Kind::Linear};
        }
    }
    AnimatableValue<double> animatable() {
        if (chance(0.5)) return AnimatableValue<double>::fixed(number());
        KeyframeTrack<double> track;
        for (int i = count(2) + 1; i > 0; --i) track.keyframes.push_back(Keyframe<double>{duration(), number(), easing(), {}, {}});
        return AnimatableValue<double>::animated(std::move(track));
    }

    DimensionValue dimension() {
        return chance(0.5) ? DimensionValue::px(number()) : DimensionValue::percent(number());
    }
    template <class T>
    T spatial_value() {
        if constexpr (std::is_same_v<T, CropRect>) return CropRect{dimension(), dimension(), dimension(), dimension()};
        if constexpr (std::is_same_v<T, Scale>) return Scale{dimension(), dimension()};
        if constexpr (std::is_same_v<T, Position>) return Position{dimension(), dimension()};
    }
    template <class T>
    AnimatableValue<T> spatial() {
        if (chance(0.5)) return AnimatableValue<T>::fixed(spatial_value<T>());
        KeyframeTrack<T> track;
        for (int i = count(2) + 1; i > 0; --i) track.keyframes.push_back(Keyframe<T>{duration(), spatial_value<T>(), easing(), {}, {}});
        return AnimatableValue<T>::animated(std::move(track));
    }

    ProjectBlock project() {
        ProjectBlock p;
        p.width = maybe<std::uint32_t>([&] { return whole(); });
        p.height = maybe<std::uint32_t>([&] { return whole(); });
        p.fps = maybe<double>([&] { return number(); });
        p.sample_rate = maybe<std::uint32_t>([&] { return whole(); });
        if (chance(0.5)) {
            p.loudness = LoudnessOps{maybe<double>([&] { return number(); }), maybe<double>([&] { return number(); }),
                                     maybe<double>([&] { return number(); })};
        }
        if (chance(0.6)) {
            ExportSettings e;
            auto t = [&] { return maybe<std::string>([&] { return text(); }); };
            e.format = t();
            e.codec = t();
            e.bitrate = t();
            e.quality = maybe<std::uint32_t>([&] { return whole(); });
            e.profile = t();
            e.preset = t();
            e.audio_codec = t();
            e.audio_bitrate = t();
            e.audio_sample_rate = maybe<std::uint32_t>([&] { return whole(); });
            e.pixel_format = t();
            e.range_in = maybe<Duration>([&] { return duration(); });
            e.range_out = maybe<Duration>([&] { return duration(); });
            p.export_settings = e;
        }
        p.leading_comments = comments();
        p.trailing_comments = comments();
        return p;
    }

    AssetBlock asset() {
        AssetBlock a;
        a.name = name();
        a.asset_type = static_cast<AssetType>(count(5));
        a.file = text();
        auto t = [&] { return maybe<std::string>([&] { return text(); }); };
        a.id = t();
        a.description = t();
        a.duration = maybe<Duration>([&] { return duration(); });
        a.fps = maybe<double>([&] { return number(); });
        a.width = maybe<std::uint32_t>([&] { return whole(); });
        a.height = maybe<std::uint32_t>([&] { return whole(); });
        a.channels = maybe<std::uint32_t>([&] { return whole(); });
        a.sample_rate = maybe<std::uint32_t>([&] { return whole(); });
        for (int i = count(3); i > 0; --i) a.tags.push_back(text());
        a.family = t();
        a.weight = t();
        for (int i = count(3); i > 0; --i) a.language.push_back(text());
        a.leading_comments = comments();
        a.trailing_comments = comments();
        return a;
    }

    template <class T>
    T settings() {
        T record{};
        for (const auto& field : parser::AudioEffectInfo<T>::fields) {
            record.*field.field = maybe<double>([&] { return number(); });
        }
        return record;
    }
    template <class T>
    void add_effect(AudioOps& ops) {
        T record = settings<T>();
        ops.*parser::AudioEffectInfo<T>::slot = record;
        ops.effects_chain.push_back(AudioEffect{record});
    }

    // As the reader makes them: each effect block sets its field and joins
    // the chain.
    AudioOps audio() {
        AudioOps ops;
        ops.volume = maybe<AnimatableValue<double>>([&] { return animatable(); });
        ops.fade_in = maybe<Duration>([&] { return duration(); });
        ops.fade_out = maybe<Duration>([&] { return duration(); });
        ops.mute = chance(0.5);
        for (int i = count(3); i > 0; --i) {
            switch (count(8)) {
                case 0: add_effect<EqOps>(ops); break;
                case 1: add_effect<CompressorOps>(ops); break;
                case 2: add_effect<LimiterOps>(ops); break;
                case 3: add_effect<GateOps>(ops); break;
                case 4: add_effect<ReverbOps>(ops); break;
                case 5: add_effect<ParametricEqOps>(ops); break;
                case 6: add_effect<DeEsserOps>(ops); break;
                case 7: add_effect<AudioDenoiseOps>(ops); break;
                default: add_effect<LoudnessOps>(ops); break;
            }
        }
        if (chance(0.4)) {
            ops.crossfade = AudioCrossfade{duration(), maybe<CrossfadeCurve>([&] { return static_cast<CrossfadeCurve>(count(3)); })};
        }
        ops.pan = maybe<AnimatableValue<double>>([&] { return animatable(); });
        ops.pitch = maybe<AnimatableValue<double>>([&] { return animatable(); });
        ops.channel = maybe<std::uint32_t>([&] { return whole(); });
        ops.channel_map = maybe<std::string>([&] { return text(); });
        if (ops == AudioOps{}) ops.mute = true;  // an empty record is no record
        return ops;
    }


    // ---- colour ----
    std::optional<AnimatableValue<double>> scalar() {
        return maybe<AnimatableValue<double>>([&] { return animatable(); });
    }
    std::optional<double> opt_number() { return maybe<double>([&] { return number(); }); }
    LumetriTintOps tint() { return LumetriTintOps{scalar(), scalar()}; }
    // Literal-only places (number arrays) have no NaN; the infinities they have.
    double finite_or_infinite() {
        return chance(0.1) ? pick<double>({std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
                           : number();
    }
    Curve curve() {
        Curve points;
        for (int i = count(3) + 1; i > 0; --i) points.push_back(CurvePoint{finite_or_infinite(), finite_or_infinite()});
        return points;
    }
    ColorOps color() {
        ColorOps c;
        c.brightness = scalar();
        c.contrast = scalar();
        c.saturation = scalar();
        c.temperature = scalar();
        c.tint = scalar();
        c.exposure = scalar();
        c.lut = maybe<std::string>([&] { return name(); });
        c.tone = maybe<ToneOps>([&] { return ToneOps{scalar(), scalar(), scalar(), scalar()}; });
        c.vignette = maybe<VignetteOps>([&] { return VignetteOps{scalar(), scalar(), scalar(), scalar()}; });
        c.creative = maybe<CreativeOps>([&] {
            return CreativeOps{maybe<std::string>([&] { return text(); }), scalar(), scalar(), scalar(), scalar(),
                               scalar(), maybe<LumetriTintOps>([&] { return tint(); }),
                               maybe<LumetriTintOps>([&] { return tint(); })};
        });
        auto wheel = [&] { return maybe<ColorWheelOps>([&] { return ColorWheelOps{opt_number(), opt_number(), opt_number()}; }); };
        c.shadows = wheel();
        c.midtones = wheel();
        c.highlights = wheel();
        auto lgg = [&] { return maybe<LGGWheel>([&] { return LGGWheel{opt_number(), opt_number(), opt_number(), opt_number()}; }); };
        c.lift = lgg();
        c.gamma = lgg();
        c.gain = lgg();
        c.offset = lgg();
        c.color_space = maybe<ColorSpace>([&] { return static_cast<ColorSpace>(count(5)); });
        c.curves = maybe<CurvesOps>([&] {
            CurvesOps curves;
            for (auto* channel : {&curves.master, &curves.red, &curves.green, &curves.blue, &curves.hue_vs_hue,
                                  &curves.hue_vs_sat, &curves.hue_vs_luma, &curves.lum_vs_sat, &curves.sat_vs_sat,
                                  &curves.sat_vs_lum}) {
                *channel = maybe<Curve>([&] { return curve(); });
            }
            return curves;
        });
        c.hsl_select = maybe<HslSelectOps>([&] {
            auto range = [&] { return maybe<ValueRange>([&] { return ValueRange{finite_or_infinite(), finite_or_infinite()}; }); };
            return HslSelectOps{range(), range(), range(), maybe<HslAdjust>([&] { return HslAdjust{opt_number(), opt_number(), opt_number()}; })};
        });
        for (int i = count(1); i > 0; --i) c.masks.push_back(mask());
        // An empty grade is no grade: it reads back absent.
        if (c == ColorOps{}) c.brightness = AnimatableValue<double>::fixed(number());
        return c;
    }

    // ---- effects ----
    template <class T>
    void fill(T& ops, const parser::effect_fields::Number<T>& f) { ops.*f.member = opt_number(); }
    template <class T>
    void fill(T& ops, const parser::effect_fields::Count<T>& f) { ops.*f.member = maybe<std::uint32_t>([&] { return whole(); }); }
    template <class T>
    void fill(T& ops, const parser::effect_fields::Text<T>& f) { ops.*f.member = maybe<std::string>([&] { return text(); }); }
    template <class T>
    void fill(T& ops, const parser::effect_fields::RequiredText<T>& f) { ops.*f.member = text(); }
    template <class T>
    void fill(T& ops, const parser::effect_fields::Flag<T>& f) { ops.*f.member = maybe<bool>([&] { return chance(0.5); }); }
    template <class T>
    void fill(T& ops, const parser::effect_fields::Animated<T>& f) { ops.*f.member = scalar(); }
    template <class T, class V>
    void fill(T& ops, const parser::effect_fields::Word<T, V>& f) {
        if constexpr (std::is_same_v<V, bool>) {
            ops.*f.member = maybe<bool>([&] { return chance(0.5); });
        } else {
            ops.*f.member = maybe<V>([&] { return static_cast<V>(count(static_cast<int>(ast::EnumNames<V>::text.size()) - 1)); });
        }
    }
    template <class T, class V>
    void fill(T& ops, const parser::effect_fields::RequiredWord<T, V>& f) {
        ops.*f.member = static_cast<V>(count(static_cast<int>(ast::EnumNames<V>::text.size()) - 1));
    }
    template <class T>
    T record() {
        T ops{};
        std::apply([&](const auto&... field) { (fill(ops, field), ...); }, parser::EffectInfo<T>::fields);
        return ops;
    }
    template <std::size_t... I>
    Effect effect_of_kind(std::size_t kind, std::index_sequence<I...>) {
        Effect effect;
        ((kind == I ? (void)(effect.ops = record<std::variant_alternative_t<I, decltype(Effect::ops)>>()) : void()), ...);
        return effect;
    }
    std::vector<Effect> effects() {
        std::vector<Effect> out;
        constexpr std::size_t kinds = std::variant_size_v<decltype(Effect::ops)>;
        for (int i = count(2); i > 0; --i) {
            out.push_back(effect_of_kind(static_cast<std::size_t>(count(kinds - 1)), std::make_index_sequence<kinds>{}));
        }
        return out;
    }

    // ---- masks ----
    DimensionValue point_dimension() {
        const double v = finite_or_infinite();
        return chance(0.5) ? DimensionValue::px(v) : DimensionValue::percent(v);
    }
    std::vector<MaskPathPoint> path() {
        std::vector<MaskPathPoint> points;
        for (int i = count(3) + 1; i > 0; --i) {
            MaskPathPoint p{Position{point_dimension(), point_dimension()}, std::nullopt, std::nullopt};
            if (chance(0.5)) {
                p.handle_in = Position{point_dimension(), point_dimension()};
                p.handle_out = Position{point_dimension(), point_dimension()};
            }
            points.push_back(p);
        }
        return points;
    }
    template <class T, class Make>
    AnimatableValue<T> keyed(const std::vector<std::pair<Duration, EasingType>>& heads, Make make) {
        KeyframeTrack<T> track;
        for (const auto& [time, ease] : heads) track.keyframes.push_back(Keyframe<T>{time, make(), ease, {}, {}});
        return AnimatableValue<T>::animated(std::move(track));
    }
    std::vector<std::pair<Duration, EasingType>> heads() {
        std::vector<std::pair<Duration, EasingType>> out;
        for (int i = count(2) + 1; i > 0; --i) out.emplace_back(duration(), easing());
        return out;
    }
    MaskNode mask() {
        MaskNode m;
        switch (count(3)) {
            case 0: m.shape.value = MaskShape::Ellipse{}; break;
            case 1: m.shape.value = MaskShape::Rectangle{}; break;
            case 2: m.shape.value = path(); break;
            default: m.shape.value = MaskShape::Source{name()}; break;
        }
        // Keyframed members share their keys (as read from one keyframes
        // block) or not (each then takes a block of its own).
        const auto shared = heads();
        const bool aligned = chance(0.5);
        auto box = [&]() -> std::optional<AnimatableValue<DimensionValue>> {
            switch (count(2)) {
                case 0: return std::nullopt;
                case 1: return AnimatableValue<DimensionValue>::fixed(dimension());
                default: return keyed<DimensionValue>(aligned ? shared : heads(), [&] { return dimension(); });
            }
        };
        m.x = box();
        m.y = box();
        m.width = box();
        m.height = box();
        switch (count(2)) {
            case 0: break;
            case 1: m.feather = AnimatableValue<double>::fixed(number()); break;
            default: m.feather = keyed<double>(aligned ? shared : heads(), [&] { return number(); });
        }
        m.invert = maybe<bool>([&] { return chance(0.5); });
        m.feather_mode = maybe<FeatherMode>([&] { return static_cast<FeatherMode>(count(2)); });
        m.mode = maybe<MaskMode>([&] { return static_cast<MaskMode>(count(5)); });
        m.opacity = scalar();
        m.expansion = scalar();
        m.rotation = scalar();
        if (chance(0.3)) {
            KeyframeTrack<std::vector<MaskPathPoint>> track;
            for (const auto& [time, ease] : heads()) track.keyframes.push_back({time, path(), ease, {}, {}});
            m.path_keyframes = track;
        }
        return m;
    }

    // ---- text and shapes ----
    // What a text item writes of a flag is its being set; false is none.
    std::optional<bool> title_flag() { return chance(0.5) ? std::optional<bool>(true) : std::nullopt; }
    TextStroke full_stroke() {
        return TextStroke{text(), number(), static_cast<StrokePosition>(count(2))};
    }
    std::optional<TextMotionStep> motion_step() {
        return maybe<TextMotionStep>([&] {
            return TextMotionStep{static_cast<TextMotionEffect>(count(9)), static_cast<TextMotionUnit>(count(2)),
                                  opt_number()};
        });
    }
    // The caption flavour writes flat keys: a stroke, shadow or background
    // record exists there only through one of its fields.
    template <class Record, class Fill>
    std::optional<Record> flat_record(Fill fill) {
        return maybe<Record>([&] {
            Record r = fill();
            if (r == Record{}) r.color = text();
            return r;
        });
    }
    TextStyle style(bool caption) {
        TextStyle st;
        st.font = maybe<std::string>([&] { return name(); });
        st.size = opt_number();
        st.color = maybe<std::string>([&] { return text(); });
        for (auto* flag : {&st.bold, &st.italic, &st.underline, &st.strikeout}) {
            *flag = caption ? maybe<bool>([&] { return chance(0.5); }) : title_flag();
        }
        st.font_weight = maybe<std::uint32_t>([&] { return whole(); });
        st.letter_spacing = opt_number();
        st.line_height = opt_number();
        st.text_align = maybe<TextAlign>([&] { return static_cast<TextAlign>(count(2)); });
        auto opt_text = [&] { return maybe<std::string>([&] { return text(); }); };
        st.stroke = flat_record<TextStroke>([&] {
            return TextStroke{opt_text(), opt_number(), maybe<StrokePosition>([&] { return static_cast<StrokePosition>(count(2)); })};
        });
        for (int i = count(2); i > 0; --i) st.extra_strokes.push_back(full_stroke());
        st.shadow = flat_record<TextShadow>([&] { return TextShadow{opt_text(), opt_number(), opt_number(), opt_number()}; });
        st.background = flat_record<TextBackground>([&] { return TextBackground{opt_text(), opt_number(), opt_number()}; });
        st.motion = TextMotion{motion_step(), motion_step(), motion_step()};
        return st;
    }
    std::optional<ResponsivePin> pin() {
        return maybe<ResponsivePin>([&] { return ResponsivePin{name(), chance(0.5), chance(0.5), chance(0.5), chance(0.5)}; });
    }
    TextNode text_item() {
        TextNode t;
        t.content = text();
        t.id = maybe<std::string>([&] { return text(); });
        t.name = maybe<std::string>([&] { return text(); });
        t.style = style(false);
        t.box_width = opt_number();
        t.box_height = opt_number();
        t.anchor = maybe<AnchorPoint>([&] { return static_cast<AnchorPoint>(count(8)); });
        t.position = maybe<AnimatableValue<Position>>([&] { return spatial<Position>(); });
        t.opacity = scalar();
        t.scale = maybe<AnimatableValue<Scale>>([&] { return spatial<Scale>(); });
        t.rotation = scalar();
        t.pin = pin();
        t.in = maybe<Duration>([&] { return duration(); });
        t.out = maybe<Duration>([&] { return duration(); });
        return t;
    }
    ShapeNode shape() {
        ShapeNode s;
        s.id = maybe<std::string>([&] { return text(); });
        s.name = maybe<std::string>([&] { return text(); });
        s.shape_type = static_cast<ShapeType>(count(6));
        s.position = maybe<AnimatableValue<Position>>([&] { return spatial<Position>(); });
        auto length = [&] {
            return maybe<AnimatableValue<DimensionValue>>([&] {
                return chance(0.5) ? AnimatableValue<DimensionValue>::fixed(dimension())
                                   : keyed<DimensionValue>(heads(), [&] { return dimension(); });
            });
        };
        s.width = length();
        s.height = length();
        s.color = maybe<std::string>([&] { return text(); });
        s.border_width = opt_number();
        s.border_color = maybe<std::string>([&] { return text(); });
        s.fill = maybe<ShapeFill>([&] {
            ShapeFill fill{maybe<std::string>([&] { return text(); }),
                           maybe<GradientType>([&] { return static_cast<GradientType>(count(1)); }), opt_number(), {}};
            for (int i = count(3); i > 0; --i) fill.stops.push_back(GradientStop{text(), number()});
            return fill;
        });
        s.stroke = maybe<ShapeStroke>([&] {
            ShapeStroke stroke{maybe<std::string>([&] { return text(); }), opt_number(), std::nullopt,
                               maybe<LineCap>([&] { return static_cast<LineCap>(count(2)); }),
                               maybe<LineJoin>([&] { return static_cast<LineJoin>(count(2)); })};
            stroke.dash = maybe<std::vector<double>>([&] {
                std::vector<double> dash;
                for (int i = count(3); i > 0; --i) dash.push_back(number());
                return dash;
            });
            return stroke;
        });
        s.shadow = maybe<ShapeShadow>([&] {
            return ShapeShadow{maybe<std::string>([&] { return text(); }), opt_number(), opt_number(), opt_number()};
        });
        s.opacity = scalar();
        s.scale = maybe<AnimatableValue<Scale>>([&] { return spatial<Scale>(); });
        s.rotation = scalar();
        s.pin = pin();
        s.anchor = maybe<AnchorPoint>([&] { return static_cast<AnchorPoint>(count(8)); });
        s.corner_radius = opt_number();
        s.sides = maybe<std::uint32_t>([&] { return whole(); });
        s.points = maybe<std::uint32_t>([&] { return whole(); });
        s.inner_radius = opt_number();
        s.feather = opt_number();
        s.in = maybe<Duration>([&] { return duration(); });
        s.out = maybe<Duration>([&] { return duration(); });
        return s;
    }
    GraphicsGroup group() {
        GraphicsGroup g;
        g.id = maybe<std::string>([&] { return text(); });
        g.in = maybe<Duration>([&] { return duration(); });
        g.out = maybe<Duration>([&] { return duration(); });
        g.opacity = scalar();
        g.spatial.position = maybe<AnimatableValue<Position>>([&] { return spatial<Position>(); });
        g.spatial.scale = maybe<AnimatableValue<Scale>>([&] { return spatial<Scale>(); });
        g.spatial.rotation = scalar();
        for (int i = count(3); i > 0; --i) {
            if (chance(0.5)) {
                g.items.emplace_back(text_item());
            } else {
                g.items.emplace_back(shape());
            }
        }
        return g;
    }

    // ---- captions and multicams ----
    CaptionBlock caption() {
        CaptionBlock c;
        c.name = maybe<std::string>([&] { return text(); });
        c.style = style(true);
        c.id = maybe<std::string>([&] { return text(); });
        c.lang = maybe<std::string>([&] { return text(); });
        c.kind = maybe<CaptionKind>([&] { return static_cast<CaptionKind>(count(2)); });
        c.output = maybe<CaptionOutput>([&] { return static_cast<CaptionOutput>(count(1)); });
        c.format = maybe<CaptionBlockFormat>([&] { return static_cast<CaptionBlockFormat>(count(2)); });
        c.width = maybe<DimensionValue>([&] { return dimension(); });
        c.height = maybe<DimensionValue>([&] { return dimension(); });
        c.position_x = maybe<DimensionValue>([&] { return dimension(); });
        c.position_y = maybe<DimensionValue>([&] { return dimension(); });
        c.margin_v = maybe<std::uint32_t>([&] { return whole(); });
        c.line_break = maybe<std::string>([&] { return text(); });
        for (int i = count(3); i > 0; --i) {
            CaptionEntry entry{duration(), duration(), text(), std::nullopt};
            entry.entry_style = maybe<CaptionEntryStyle>([&] {
                return CaptionEntryStyle{style(true), maybe<std::uint32_t>([&] { return whole(); }),
                                         maybe<DimensionValue>([&] { return dimension(); }),
                                         maybe<DimensionValue>([&] { return dimension(); })};
            });
            c.entries.push_back(entry);
        }
        c.leading_comments = comments();
        c.trailing_comments = comments();
        return c;
    }
    MulticamBlock multicam() {
        MulticamBlock m;
        m.name = name();
        m.sync = maybe<MulticamSync>([&] { return static_cast<MulticamSync>(count(2)); });
        m.default_angle = maybe<std::string>([&] { return name(); });
        // The word video stands for no audio angle.
        m.audio = maybe<std::string>([&] { return name(); });
        for (int i = count(2); i > 0; --i) {
            AngleBlock angle;
            angle.name = name();
            angle.source = name();
            angle.offset = maybe<Duration>([&] { return duration(); });
            angle.available_range = maybe<AngleBlock::Range>([&] { return AngleBlock::Range{duration(), duration()}; });
            if (chance(0.4)) angle.color = color();
            angle.spatial.crop = maybe<AnimatableValue<CropRect>>([&] { return spatial<CropRect>(); });
            angle.spatial.scale = maybe<AnimatableValue<Scale>>([&] { return spatial<Scale>(); });
            angle.spatial.position = maybe<AnimatableValue<Position>>([&] { return spatial<Position>(); });
            angle.spatial.rotation = scalar();
            angle.effects = effects();
            m.angles.push_back(angle);
        }
        for (int i = count(3); i > 0; --i) {
            CutEntry cut{duration(), duration(), name(), maybe<std::string>([&] { return name(); }),
                         maybe<TransitionNode>([&] { return transition(); }), ColorOps{}, effects()};
            if (chance(0.3)) cut.color = color();
            m.cuts.push_back(cut);
        }
        m.leading_comments = comments();
        m.trailing_comments = comments();
        return m;
    }

    TransitionNode transition() {
        TransitionNode t;
        t.transition_type = static_cast<TransitionType>(count(18));
        t.duration = duration();
        t.align = static_cast<TransitionAlign>(count(2));
        t.direction = maybe<TransitionDirection>([&] { return static_cast<TransitionDirection>(count(3)); });
        t.softness = maybe<double>([&] { return number(); });
        return t;
    }

    MarkerNode marker() {
        MarkerNode m;
        m.at = duration();
        m.end = maybe<Duration>([&] { return duration(); });
        m.id = maybe<std::string>([&] { return text(); });
        m.label = text();
        m.notes = maybe<std::string>([&] { return text(); });
        m.marker_type = maybe<MarkerType>([&] { return static_cast<MarkerType>(count(1)); });
        m.color = maybe<MarkerColor>([&] { return static_cast<MarkerColor>(count(8)); });
        return m;
    }

    ClipNode clip() {
        ClipNode c;
        c.asset = name();
        auto t = [&] { return maybe<std::string>([&] { return text(); }); };
        auto d = [&] { return maybe<Duration>([&] { return duration(); }); };
        auto b = [&] { return maybe<bool>([&] { return chance(0.5); }); };
        c.id = t();
        c.enabled = b();
        c.link = t();
        for (int i = count(2); i > 0; --i) c.apply.push_back(name());
        c.timeline_in = d();
        c.in = d();
        c.out = d();
        c.audio_in = d();
        c.audio_out = d();
        c.speed = maybe<AnimatableValue<double>>([&] { return animatable(); });
        c.offset = d();
        c.reverse = b();
        // Nearest is what an absent retime means; the reader never keeps it.
        c.retime = maybe<RetimeMethod>([&] { return chance(0.5) ? RetimeMethod::Blend : RetimeMethod::OpticalFlow; });
        c.freeze = maybe<FreezeFrame>([&] { return FreezeFrame{duration(), duration()}; });
        c.loop = maybe<std::uint32_t>([&] { return whole(); });
        if (chance(0.5)) {
            SpatialOps s;
            s.crop = maybe<AnimatableValue<CropRect>>([&] { return spatial<CropRect>(); });
            s.scale = maybe<AnimatableValue<Scale>>([&] { return spatial<Scale>(); });
            s.position = maybe<AnimatableValue<Position>>([&] { return spatial<Position>(); });
            s.anchor = maybe<AnimatableValue<Position>>([&] { return spatial<Position>(); });
            s.rotation = animatable();
            s.flip = maybe<Flip>([&] { return static_cast<Flip>(count(2)); });
            c.spatial = s;
        }
        c.opacity = maybe<AnimatableValue<double>>([&] { return animatable(); });
        c.fit = maybe<FitMode>([&] { return static_cast<FitMode>(count(2)); });
        c.background = t();
        c.blend = maybe<BlendMode>([&] { return static_cast<BlendMode>(count(23)); });
        c.transition = maybe<TransitionNode>([&] { return transition(); });
        c.audio = maybe<AudioOps>([&] { return audio(); });
        c.color = maybe<ColorOps>([&] { return color(); });
        c.effects = effects();
        c.chroma_key = maybe<ChromaKeyOps>([&] { return record<ChromaKeyOps>(); });
        c.lens_correction = maybe<LensCorrectionOps>([&] { return record<LensCorrectionOps>(); });
        c.stabilize = maybe<StabilizeOps>([&] { return record<StabilizeOps>(); });
        c.matte = maybe<ClipMatte>([&] {
            return ClipMatte{name(), maybe<MatteType>([&] { return static_cast<MatteType>(count(1)); }),
                             maybe<bool>([&] { return chance(0.5); })};
        });
        for (int i = count(2); i > 0; --i) c.masks.push_back(mask());
        return c;
    }

    TrackBlock track() {
        TrackBlock t;
        t.name = name();
        t.id = maybe<std::string>([&] { return text(); });
        if (chance(0.3)) t.adjustment = true;
        auto b = [&] { return maybe<bool>([&] { return chance(0.5); }); };
        t.enabled = b();
        t.mute = b();
        t.solo = b();
        t.locked = b();
        t.volume = maybe<AnimatableValue<double>>([&] { return animatable(); });
        t.pan = maybe<AnimatableValue<double>>([&] { return animatable(); });
        if (chance(0.4)) {
            t.ducking = DuckingBlock{name(), maybe<double>([&] { return number(); }),
                                     maybe<Duration>([&] { return duration(); }),
                                     maybe<Duration>([&] { return duration(); })};
        }
        for (int i = count(4); i > 0; --i) {
            switch (count(7)) {
                case 0: t.items.push_back(TrackItem{GapNode{duration(), std::nullopt}}); break;
                case 1: t.items.push_back(TrackItem{marker()}); break;
                case 2: t.items.push_back(TrackItem{transition()}); break;
                case 3: t.items.push_back(TrackItem{text_item()}); break;
                case 4: t.items.push_back(TrackItem{shape()}); break;
                case 5: t.items.push_back(TrackItem{group()}); break;
                default: t.items.push_back(TrackItem{clip()});
            }
        }
        return t;
    }

    SequenceBlock sequence() {
        SequenceBlock s;
        s.name = name();
        s.id = maybe<std::string>([&] { return text(); });
        s.width = maybe<std::uint32_t>([&] { return whole(); });
        s.height = maybe<std::uint32_t>([&] { return whole(); });
        s.fps = maybe<double>([&] { return number(); });
        s.opacity = maybe<AnimatableValue<double>>([&] { return animatable(); });
        if (chance(0.4)) s.color_ops = color();
        s.effects = effects();
        for (int i = count(3); i > 0; --i) s.tracks.push_back(track());
        s.leading_comments = comments();
        s.trailing_comments = comments();
        return s;
    }

    std::mt19937 rng_;
};

}  // namespace taviklang::printer::generator
