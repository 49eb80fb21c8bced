#pragma once
// Random caption records with every optional field sometimes present and
// values at the edges of their types (non-BMP text, negative zero, the
// largest and smallest single-precision numbers, unreduced times), and the
// checks every caption record passes: each written form reads back equal,
// the array form reads like the object, and the compact text is stable.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "types/caption/document.hpp"
#include "types/caption/text_run.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::types::caption::testing {

class CaptionGen {
public:
    explicit CaptionGen(unsigned seed) : rng_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool coin() { return pick(2) == 1; }

    void make(bool& v) { v = coin(); }
    void make(std::string& v) {
        static const char* kTexts[] = {"",
                                       "Hi",
                                       "{\\an8\\pos(10,20)}Top",
                                       "line\nbreak \"quoted\" \\N",
                                       "\xF0\x9F\x98\x80 caf\xC3\xA9",
                                       "\x01\x1F\x7F",
                                       "#CC141414"};
        v = kTexts[pick(7)];
    }
    void make(double& v) {
        static constexpr double kSpecial[] = {0.0, -0.0, 0.5, -3.25, 1e16, 2.5e-7, 1e300, -5e-324};
        v = pick(3) == 0
                ? kSpecial[pick(8)]
                : std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng_), pick(80) - 40);
    }
    void make(float& v) {
        static constexpr float kSpecial[] = {0.0F,
                                             -0.0F,
                                             48.0F,
                                             0.1F,
                                             1.0F / 3.0F,
                                             std::numeric_limits<float>::max(),
                                             std::numeric_limits<float>::denorm_min(),
                                             -1e20F};
        v = pick(3) == 0
                ? kSpecial[pick(8)]
                : std::ldexp(std::uniform_real_distribution<float>(-1, 1)(rng_), pick(60) - 30);
    }
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) void make(I& v) {
        switch (pick(4)) {
            case 0: v = std::numeric_limits<I>::min(); break;
            case 1: v = std::numeric_limits<I>::max(); break;
            default: v = static_cast<I>(pick(200));
        }
    }
    void make(utils::Uuid& id) { id = utils::Uuid::v4(); }
    void make(Time& t) {
        if (pick(8) == 0) {
            t = {std::numeric_limits<std::int64_t>::min(),
                 std::numeric_limits<std::uint32_t>::max()};
        } else {
            // Not always reduced: a stored 2/4 must come back as 2/4.
            t = {pick(2000) - 1000, static_cast<std::uint32_t>(1 + pick(1000))};
        }
    }
    template <class T>
    void make(std::optional<T>& v) {
        if (coin()) {
            make(v.emplace());
        } else {
            v.reset();
        }
    }
    template <class T>
    void make(std::vector<T>& list) {
        list.resize(static_cast<std::size_t>(pick(3)));
        for (T& e : list) make(e);
    }
    template <class T>
    void make(std::map<std::string, T>& map) {
        map.clear();
        for (int i = pick(3); i > 0; --i) make(map["k" + std::to_string(pick(5))]);
    }

    void make(CueAnchor& a) {
        if (coin()) {
            a = cue_anchor::Absolute{};
        } else {
            cue_anchor::LinkedToClip l;
            make(l.clip_id), make(l.offset_in), make(l.offset_out);
            a = l;
        }
    }
    void make(CueStyleOverride& o) {
        make(o.font_family), make(o.font_size), make(o.primary_color), make(o.outline_color);
        make(o.back_color), make(o.bold), make(o.italic), make(o.underline);
    }
    void make(CaptionCue& c) {
        make(c.id), make(c.start), make(c.end), make(c.text), make(c.style_id), make(c.is_dialogue);
        make(c.effect), make(c.margin_l), make(c.margin_r), make(c.margin_v),
            make(c.margin_l_exact);
        make(c.margin_v_exact), make(c.box_width), make(c.box_height), make(c.name);
        make(c.source_cue_id), make(c.region_id), make(c.anchor), make(c.style_override);
    }
    void make(CaptionLayer& l) {
        make(l.id), make(l.name), make(l.z_index), make(l.visible), make(l.locked), make(l.cues);
        make(l.default_style_id);
    }
    void make(clip::TextStroke& s) {
        make(s.color), make(s.width);
        s.position = static_cast<clip::StrokePosition>(pick(3));
    }
    void make(clip::TextMotionStep& s) {
        s.effect = static_cast<clip::TextMotionEffect>(pick(10));
        s.unit = static_cast<clip::TextMotionUnit>(pick(3));
        make(s.duration);
    }
    void make(clip::TextMotion& m) { make(m.enter), make(m.emphasis), make(m.exit); }
    void make(CaptionStyle& s) {
        make(s.id), make(s.name), make(s.font_family), make(s.font_size), make(s.primary_color);
        make(s.secondary_color), make(s.outline_color), make(s.back_color), make(s.bold);
        make(s.italic), make(s.underline), make(s.strikeout), make(s.scale_x), make(s.scale_y);
        make(s.spacing), make(s.angle);
        s.border_style = static_cast<BorderStyle>(pick(2));
        make(s.outline), make(s.shadow);
        s.alignment = static_cast<AssAlignment>(pick(9));
        make(s.margin_l), make(s.margin_r), make(s.margin_v), make(s.encoding);
        make(s.extra_outlines), make(s.box_radius), make(s.shadow_angle), make(s.motion);
    }
    void make(AssScriptInfo& i) {
        i.known.clear();
        for (int n = pick(3); n > 0; --n) make(i.known[static_cast<AssScriptInfoKey>(pick(17))]);
        make(i.other);
    }
    void make(EmbeddedAssBlob& b) { make(b.filename), make(b.uu_data); }
    void make(AssAuxSections& a) {
        make(a.fonts), make(a.graphics), make(a.aegisub_garbage), make(a.aegisub_extradata);
    }
    void make(VttRegion& r) { make(r.id), make(r.settings); }
    void make(VttHeader& h) {
        make(h.header_suffix), make(h.styles), make(h.regions), make(h.notes);
    }
    void make(tavik::caption::CaptionImportWarning& w) {
        make(w.line);
        w.kind = static_cast<tavik::caption::WarningKind>(pick(14));
        make(w.detail);
    }
    void make(CaptionFile& f) {
        make(f.id), make(f.name), make(f.language), make(f.layers);
        f.source_format = static_cast<CaptionFormat>(pick(4));
        make(f.source_path), make(f.source_encoding), make(f.styles), make(f.script_info);
        make(f.ass_aux), make(f.vtt_header), make(f.import_warnings);
    }
    void make(CaptionDocument& d) {
        make(d.id), make(d.name), make(d.files), make(d.active_file_id), make(d.styles);
        d.document_version = 0;  // never written, so never read back
    }
    void make(CaptionKaraoke& k) {
        k.mode = static_cast<CaptionKaraokeMode>(pick(3));
        make(k.progress), make(k.word_start_utf16), make(k.word_length_utf16),
            make(k.secondary_color);
    }
    void make(CaptionAssDrawing& d) {
        make(d.scale), make(d.baseline_offset), make(d.play_res_x), make(d.play_res_y),
            make(d.drawing);
    }
    void make(CaptionTextRun& r) {
        make(r.start_utf16), make(r.length_utf16), make(r.font_family), make(r.font_size);
        make(r.font_color), make(r.bold), make(r.italic), make(r.underline), make(r.strikeout);
        make(r.letter_spacing), make(r.scale_x), make(r.scale_y), make(r.angle), make(r.rotation_x);
        make(r.rotation_y), make(r.perspective_play_res_y), make(r.shear_x), make(r.shear_y);
        make(r.outline_color), make(r.outline_width), make(r.outline_width_x),
            make(r.outline_width_y);
        make(r.blur_radius), make(r.edge_blur_passes), make(r.shadow_color),
            make(r.shadow_offset_x);
        make(r.shadow_offset_y), make(r.karaoke), make(r.ass_drawing);
    }

    template <class T>
    T next() {
        T v{};
        make(v);
        return v;
    }

private:
    std::mt19937 rng_;
};

// The record's object text rewritten as its array form: values in key order,
// null for an optional key left out in the middle, trailing ones left off.
template <class T>
std::string array_form(const std::string& compact) {
    const auto object = nlohmann::ordered_json::parse(compact);
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    std::size_t pending_nulls = 0;
    for (std::string_view key : json::detail::RecordTables<T>::keys) {
        const auto it = object.find(std::string(key));
        if (it == object.end()) {
            ++pending_nulls;
            continue;
        }
        for (; pending_nulls > 0; --pending_nulls) array.push_back(nullptr);
        array.push_back(*it);
    }
    return array.dump();
}

// Every object holding `key` gets it moved to its end (tags are read
// wherever they stand).
inline void move_key_last(nlohmann::ordered_json& v, const std::string& key) {
    if (v.is_array()) {
        for (auto& e : v) move_key_last(e, key);
    } else if (v.is_object()) {
        for (auto& [k, e] : v.items()) move_key_last(e, key);
        if (const auto it = v.find(key); it != v.end()) {
            nlohmann::ordered_json value = *it;
            v.erase(it);
            v[key] = std::move(value);
        }
    }
}

// Compact, pretty, tree, array and tag-last forms all read back equal, and
// writing what was read gives the same compact bytes.
template <class T>
void expect_caption_round_trip(const T& v) {
    const auto compact = json::to_text(v);
    ASSERT_TRUE(compact) << compact.error().to_string();
    SCOPED_TRACE(*compact);
    const auto pretty = json::to_pretty_text(v);
    const auto tree = json::to_value(v);
    ASSERT_TRUE(pretty && tree);
    const std::string as_array = array_form<T>(*compact);
    EXPECT_EQ(as_array.front(), '[');
    auto tag_last = nlohmann::ordered_json::parse(*compact);
    move_key_last(tag_last, "kind");
    for (const json::Result<T>& back :
         {json::from_text<T>(*compact), json::from_text<T>(*pretty), json::from_value<T>(*tree),
          json::from_text<T>(as_array), json::from_text<T>(tag_last.dump())}) {
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_TRUE(*back == v);
        EXPECT_EQ(json::to_text(*back), *compact);
    }
}

}  // namespace tavik::types::caption::testing
