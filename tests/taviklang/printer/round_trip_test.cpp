// Printing a tree and reading the text back gives the same tree (spans
// aside), over trees drawn at random with a fixed seed; and the canonical
// text is a fixed point of read-then-print.
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taviklang/parser/audio_members.hpp"
#include "taviklang/parser/parse.hpp"
#include "taviklang/printer/printer.hpp"

namespace taviklang::printer {
namespace {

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
            preset.audio = maybe<AudioOps>([&] { return audio(); });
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
        for (int i = count(1); i > 0; --i) f.captions.push_back(CaptionBlock{});
        for (int i = count(2); i > 0; --i) f.sequences.push_back(sequence());
        for (int i = count(1); i > 0; --i) {
            MulticamBlock multicam;
            multicam.name = name();
            f.multicams.push_back(multicam);
        }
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
            switch (count(4)) {
                case 0: t.items.push_back(TrackItem{GapNode{duration(), std::nullopt}}); break;
                case 1: t.items.push_back(TrackItem{marker()}); break;
                case 2: t.items.push_back(TrackItem{transition()}); break;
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
        for (int i = count(3); i > 0; --i) s.tracks.push_back(track());
        s.leading_comments = comments();
        s.trailing_comments = comments();
        return s;
    }

    std::mt19937 rng_;
};

// Spans come only from reading; the generated tree has none.
void clear_spans(TavikFile& f) {
    auto clear_track = [](TrackBlock& t) {
        t.span.reset();
        for (TrackItem& item : t.items) {
            if (auto* clip = std::get_if<ClipNode>(&item.item)) clip->span.reset();
            if (auto* gap = std::get_if<GapNode>(&item.item)) gap->span.reset();
            if (auto* marker = std::get_if<MarkerNode>(&item.item)) marker->span.reset();
            if (auto* transition = std::get_if<TransitionNode>(&item.item)) transition->span.reset();
            if (auto* clip = std::get_if<ClipNode>(&item.item); clip && clip->transition) clip->transition->span.reset();
        }
    };
    if (f.project) f.project->span.reset();
    for (auto& a : f.assets) a.span.reset();
    for (auto& p : f.presets) p.span.reset();
    for (auto& t : f.tracks) clear_track(t);
    for (auto& c : f.captions) c.span.reset();
    for (auto& s : f.sequences) {
        s.span.reset();
        for (auto& t : s.tracks) clear_track(t);
    }
    for (auto& m : f.multicams) m.span.reset();
    for (auto& i : f.includes) i.span.reset();
}

// Which parts of two documents differ, to make a failure readable.
std::string differing_parts(const TavikFile& a, const TavikFile& b) {
    std::string out;
    auto note = [&](bool same, std::string_view part) {
        if (!same) {
            out += part;
            out += ' ';
        }
    };
    note(a.leading_comments == b.leading_comments, "header-comments");
    note(a.trailing_comments == b.trailing_comments, "footer-comments");
    note(a.includes == b.includes, "includes");
    note(a.project == b.project, "project");
    note(a.assets == b.assets, "assets");
    note(a.presets == b.presets, "presets");
    note(a.tracks == b.tracks, "tracks");
    note(a.captions == b.captions, "captions");
    note(a.sequences == b.sequences, "sequences");
    note(a.multicams == b.multicams, "multicams");
    return out;
}

// The reader files some comments elsewhere by design: lines after the last
// block are footer comments, and without any block every comment is one.
void file_comments_as_the_reader_does(TavikFile& f) {
    std::vector<std::string>* last_trailing = nullptr;
    for (auto& i : f.includes) last_trailing = &i.trailing_comments;
    if (f.project) last_trailing = &f.project->trailing_comments;
    for (auto& a : f.assets) last_trailing = &a.trailing_comments;
    for (auto& p : f.presets) last_trailing = &p.trailing_comments;
    for (auto& t : f.tracks) last_trailing = &t.trailing_comments;
    for (auto& c : f.captions) last_trailing = &c.trailing_comments;
    for (auto& s : f.sequences) last_trailing = &s.trailing_comments;
    for (auto& m : f.multicams) last_trailing = &m.trailing_comments;
    if (!last_trailing) {
        f.leading_comments.clear();
        return;
    }
    if (last_trailing->size() > 1) {
        f.trailing_comments.insert(f.trailing_comments.begin(), last_trailing->begin() + 1, last_trailing->end());
        last_trailing->resize(1);
    }
}

TEST(RoundTrip, GeneratedTreesReadBackFromTheirPrint) {
    TreeGenerator generate(20261217);
    for (int round = 0; round < 400; ++round) {
        TavikFile tree = generate.file();
        file_comments_as_the_reader_does(tree);
        const std::string text = print(tree);
        auto read = parser::parse(text);
        ASSERT_TRUE(read.has_value()) << "round " << round << ": " << read.error().to_string() << "\n" << text;
        clear_spans(*read);
        ASSERT_TRUE(*read == tree) << "round " << round << ": " << differing_parts(*read, tree) << "\n" << text << "\nreprinted:\n" << print(*read);
        ASSERT_EQ(print(*read), text) << "round " << round;
    }
}

TEST(RoundTrip, NonFiniteNumbersReadBack) {
    for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
        TavikFile f;
        TrackBlock track;
        track.name = "V";
        ClipNode clip;
        clip.opacity = AnimatableValue<double>::fixed(value);
        KeyframeTrack<double> keys;
        keys.keyframes.push_back(Keyframe<double>{Duration::from_rational(1, 1), value, {}, {}, {}});
        clip.speed = AnimatableValue<double>::animated(keys);
        track.items.push_back(TrackItem{clip});
        f.tracks.push_back(track);
        const std::string text = print(f);
        auto read = parser::parse(text);
        ASSERT_TRUE(read.has_value()) << read.error().to_string() << "\n" << text;
        const auto& back = std::get<ClipNode>(read->tracks[0].items[0].item);
        const double opacity = *back.opacity->static_value();
        const double speed = back.speed->track()->keyframes[0].value;
        for (const double got : {opacity, speed}) {
            if (std::isnan(value)) {
                EXPECT_TRUE(std::isnan(got));
            } else {
                EXPECT_EQ(got, value);
            }
        }
        EXPECT_EQ(print(*read), text);
    }
}

TEST(PrinterValueForms, NumbersNamesAndEscapes) {
    const auto number = [](double v) {
        std::string out;
        append_number(out, v);
        return out;
    };
    const auto whole = [](double v) {
        std::string out;
        append_whole_number(out, v);
        return out;
    };
    EXPECT_EQ(number(30), "30");
    EXPECT_EQ(number(29.97), "29.97");
    EXPECT_EQ(number(0.0000001), "0.0000001");
    EXPECT_EQ(number(-0.0), "-0");
    EXPECT_EQ(number(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(number(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(number(-std::numeric_limits<double>::infinity()), "-1" + std::string(309, '0'));
    EXPECT_EQ(whole(-0.0), "0");
    EXPECT_EQ(whole(1920), "1920");
    EXPECT_EQ(whole(10.5), "10.5");
    EXPECT_EQ(whole(1e20), "100000000000000000000");  // beyond 2^63: no saturation

    for (const char* bare : {"V1", "_x", "Überblick", "ÿ", "true"}) EXPECT_EQ(print_ident_or_string(bare), bare);
    for (const char* quoted : {"1st", "a-b", "a b", "x٣", "二〇二四"}) {
        EXPECT_EQ(print_ident_or_string(quoted), std::string("\"") + quoted + "\"");
    }
    EXPECT_EQ(print_ident_or_string(""), "\"\"");
    EXPECT_EQ(escape_str("a\"b\\c\n"), "a\\\"b\\\\c\\n");
}

TEST(PrinterDocument, EmptyAndFooterOnly) {
    EXPECT_EQ(print(TavikFile{}), "");
    TavikFile footer_only;
    footer_only.trailing_comments = {"one", ""};
    EXPECT_EQ(print(footer_only), "// one\n//\n");
}

}  // namespace
}  // namespace taviklang::printer
