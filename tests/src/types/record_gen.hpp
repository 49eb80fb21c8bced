#pragma once
// Random records with finite numbers (negative zero, tiny and huge
// magnitudes included), and the round-trip check every record passes.

#include <cmath>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "types/mask.hpp"
#include "types/spatial/transform.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::types::testing {

class Gen {
public:
    explicit Gen(unsigned seed) : rng_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool coin() { return pick(2) == 1; }

    void make(double& v) {
        static constexpr double kSpecial[] = {0.0, -0.0, 1.0, 0.5, -3.25, 1e16, 2.5e-7, 1e300, -1e-300};
        v = pick(3) == 0 ? kSpecial[pick(9)] : std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng_), pick(80) - 40);
    }
    void make(bool& v) { v = coin(); }
    void make(std::string& v) {
        static const char* kTexts[] = {"", "Teal & Orange", "é\"\\\n", "/luts/a b.cube"};
        v = kTexts[pick(4)];
    }
    void make(Time& t) {
        t.num = pick(2000) - 1000;
        t.den = static_cast<std::uint32_t>(1 + pick(1000));
    }
    void make(EasingType& e) {
        switch (pick(6)) {
            case 0: e = easing::Linear{}; break;
            case 1: e = easing::EaseIn{}; break;
            case 2: e = easing::EaseOut{}; break;
            case 3: e = easing::EaseInOut{}; break;
            case 4: {
                easing::BezierCurve c;
                make(c.x1), make(c.y1), make(c.x2), make(c.y2);
                e = c;
                break;
            }
            default: e = easing::Hold{};
        }
    }
    void make(DimensionValue& d) {
        d.unit = coin() ? DimensionUnit::Px : DimensionUnit::Percent;
        make(d.value);
    }
    void make(Position& p) { make(p.x), make(p.y); }
    void make(Scale& s) { make(s.width), make(s.height); }
    void make(CropRect& c) { make(c.x), make(c.y), make(c.width), make(c.height); }
    void make(BezierPoint& p) { make(p.x), make(p.y), make(p.in_x), make(p.in_y), make(p.out_x), make(p.out_y); }
    template <class T>
    void make(std::vector<T>& list) {
        list.resize(static_cast<std::size_t>(pick(4)));
        for (T& e : list) make(e);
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
    void make(Keyframe<T>& k) { make(k.time), make(k.value), make(k.easing); }
    template <class T>
    void make(KeyframeTrack<T>& t) { make(t.keyframes); }
    template <class T>
    void make(AnimatableValue<T>& v) {
        if (coin()) {
            make(v.template emplace<Static<T>>().value);
        } else {
            make(v.template emplace<Animated<T>>().keyframes);
        }
    }
    void make(AnimationMap& m) {
        m.clear();
        for (int i = pick(4); i > 0; --i) make(m["p" + std::to_string(pick(10))]);
    }
    void make(MaskShape& s) {
        switch (pick(3)) {
            case 0: {
                mask_shape::Ellipse e;
                make(e.center_x), make(e.center_y), make(e.radius_x), make(e.radius_y);
                s = e;
                break;
            }
            case 1: {
                mask_shape::Rect r;
                make(r.x), make(r.y), make(r.width), make(r.height);
                s = r;
                break;
            }
            default: {
                mask_shape::FreeForm f;
                make(f.points), make(f.closed);
                s = f;
            }
        }
    }
    void make(MaskParams& p) {
        make(p.feather), make(p.expansion), make(p.opacity), make(p.inverted);
        p.blend_mode = static_cast<MaskBlendMode>(pick(3));
    }
    void make(Mask& m) {
        m.id = utils::Uuid::v4();
        make(m.shape), make(m.params), make(m.path_keyframes);
    }
    void make(SpatialOps& s) { make(s.position), make(s.scale), make(s.rotation), make(s.anchor), make(s.crop); }

    template <class T>
    T make() {
        T v{};
        make(v);
        return v;
    }

private:
    std::mt19937 rng_;
};

// The text without the whitespace outside strings.
inline std::string without_layout(const std::string& text) {
    std::string out;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            out.push_back(c);
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c != ' ' && c != '\n') {
            out.push_back(c);
            in_string = c == '"';
        }
    }
    return out;
}

// Compact, pretty and value-tree forms read back equal; compact and pretty
// differ only in layout; the tree holds what the compact text holds.
template <class T>
void expect_round_trip(const T& v) {
    const auto compact = json::to_text(v);
    const auto pretty = json::to_pretty_text(v);
    const auto tree = json::to_value(v);
    ASSERT_TRUE(compact && pretty && tree);
    SCOPED_TRACE(*compact);
    for (const json::Result<T>& back :
         {json::from_text<T>(*compact), json::from_text<T>(*pretty), json::from_value<T>(*tree)}) {
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_TRUE(*back == v);
    }
    EXPECT_EQ(without_layout(*pretty), *compact);
    EXPECT_EQ(nlohmann::json::parse(*compact), *tree);
}

}  // namespace tavik::types::testing
