#pragma once
// A document of typed records shaped like the project's clips, shared by the
// JSON reading and writing benchmarks.

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace bench_json {

struct Time {
    std::int64_t num = 0;
    std::uint32_t den = 1;
};

enum class Blend { Normal, Multiply, Screen, Overlay };

struct Blur {
    double radius = 0;
    bool enabled = true;
};
struct Grade {
    float exposure = 0;
    float contrast = 1;
    std::vector<double> curve;
};
using Effect = std::variant<Blur, Grade>;

struct Clip {
    tavik::utils::Uuid id;
    tavik::utils::Uuid track_id;
    Time timeline_in;
    Time timeline_out;
    Time source_in;
    std::string name;
    std::optional<std::string> label;
    double opacity = 1;
    double volume = 1;
    bool enabled = true;
    Blend blend = Blend::Normal;
    std::vector<Effect> effects;
};

struct Document {
    std::string name;
    std::vector<Clip> clips;
};

}  // namespace bench_json

namespace bj = bench_json;

template <>
struct tavik::json::Codec<bj::Time> : tavik::json::Record<bj::Time, "Time"> {
    static constexpr auto fields = std::tuple{field<"num">(&bj::Time::num), field<"den">(&bj::Time::den)};
};
template <>
struct tavik::json::Codec<bj::Blend> : tavik::json::Enum<bj::Blend, "Blend"> {
    static constexpr auto variants = names<bj::Blend>({{bj::Blend::Normal, "Normal"},
                                                        {bj::Blend::Multiply, "Multiply"},
                                                        {bj::Blend::Screen, "Screen"},
                                                        {bj::Blend::Overlay, "Overlay"}});
};
template <>
struct tavik::json::Codec<bj::Blur> : tavik::json::Record<bj::Blur, "Blur"> {
    static constexpr auto fields =
        std::tuple{field<"radius">(&bj::Blur::radius), field<"enabled">(&bj::Blur::enabled).with_default()};
};
template <>
struct tavik::json::Codec<bj::Grade> : tavik::json::Record<bj::Grade, "Grade"> {
    static constexpr auto fields = std::tuple{field<"exposure">(&bj::Grade::exposure),
                                              field<"contrast">(&bj::Grade::contrast),
                                              field<"curve">(&bj::Grade::curve).with_default()};
};
template <>
struct tavik::json::Codec<bj::Effect> : tavik::json::TaggedEnum<bj::Effect, "Effect", "effect_type"> {
    static constexpr auto tags = std::array<std::string_view, 2>{"Blur", "Grade"};
};
template <>
struct tavik::json::Codec<bj::Clip> : tavik::json::Record<bj::Clip, "Clip"> {
    static constexpr auto fields = std::tuple{
        field<"id">(&bj::Clip::id),
        field<"track_id">(&bj::Clip::track_id),
        field<"timeline_in">(&bj::Clip::timeline_in),
        field<"timeline_out">(&bj::Clip::timeline_out),
        field<"source_in">(&bj::Clip::source_in),
        field<"name">(&bj::Clip::name),
        field<"label">(&bj::Clip::label),
        field<"opacity">(&bj::Clip::opacity).with_default(),
        field<"volume">(&bj::Clip::volume).with_default(),
        field<"enabled">(&bj::Clip::enabled).with_default(),
        field<"blend">(&bj::Clip::blend).with_default(),
        field<"effects">(&bj::Clip::effects).with_default(),
    };
};
template <>
struct tavik::json::Codec<bj::Document> : tavik::json::Record<bj::Document, "Document"> {
    static constexpr auto fields =
        std::tuple{field<"name">(&bj::Document::name), field<"clips">(&bj::Document::clips)};
};

namespace bench_json {

// About `bytes` of compact text.
inline Document make_document(std::size_t bytes) {
    std::mt19937_64 rng(7);
    auto id = [&] {
        tavik::utils::Uuid::Bytes b;
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        return tavik::utils::Uuid(b);
    };
    Document doc{"Benchmark project", {}};
    const auto track = id();
    std::size_t size = 0;
    for (std::int64_t i = 0; size < bytes; ++i) {
        Clip c;
        c.id = id();
        c.track_id = track;
        c.timeline_in = Time{i * 1001, 30000};
        c.timeline_out = Time{(i + 1) * 1001, 30000};
        c.source_in = Time{static_cast<std::int64_t>(rng() % 5000), 25};
        c.name = "Shot " + std::to_string(i) + " \"take\" é";
        if (i % 3 == 0) c.label = "label-" + std::to_string(i % 17);
        c.opacity = static_cast<double>(rng() % 1000) / 1000.0;
        c.volume = i % 4 == 0 ? 1.0 : 0.8 + static_cast<double>(rng() % 100) / 1000.0;
        c.enabled = i % 7 != 0;
        c.blend = static_cast<Blend>(i % 4);
        if (i % 2 == 0) c.effects.emplace_back(Blur{static_cast<double>(rng() % 200) / 10.0, true});
        if (i % 5 == 0) c.effects.emplace_back(Grade{0.25f, 1.1f, {0.0, 0.5, 1.0}});
        doc.clips.push_back(std::move(c));
        size += 420;  // rough size of one written clip
    }
    return doc;
}

// FNV-1a over the records' fields in a fixed byte form, computed the same
// way by the serde reference (bench/json_reference/src/main.rs), so that
// both sides can show they read the same records.
class Checksum {
public:
    template <class T>
        requires std::is_arithmetic_v<T>
    void scalar(T v) {
        unsigned char b[sizeof v];
        std::memcpy(b, &v, sizeof v);  // little-endian, as the reference writes them
        bytes(b, sizeof b);
    }
    void text(const std::string& s) {
        scalar(static_cast<std::uint64_t>(s.size()));
        bytes(s.data(), s.size());
    }
    void time(const Time& t) {
        scalar(t.num);
        scalar(t.den);
    }
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            hash_ = (hash_ ^ p[i]) * 0x100000001b3ull;
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

inline std::uint64_t checksum(const Document& doc) {
    Checksum h;
    h.text(doc.name);
    h.scalar(static_cast<std::uint64_t>(doc.clips.size()));
    for (const Clip& c : doc.clips) {
        h.bytes(c.id.bytes().data(), 16);
        h.bytes(c.track_id.bytes().data(), 16);
        h.time(c.timeline_in);
        h.time(c.timeline_out);
        h.time(c.source_in);
        h.text(c.name);
        h.scalar(static_cast<std::uint8_t>(c.label.has_value()));
        if (c.label) h.text(*c.label);
        h.scalar(c.opacity);
        h.scalar(c.volume);
        h.scalar(static_cast<std::uint8_t>(c.enabled));
        h.scalar(static_cast<std::uint8_t>(c.blend));
        h.scalar(static_cast<std::uint64_t>(c.effects.size()));
        for (const Effect& e : c.effects) {
            h.scalar(static_cast<std::uint8_t>(e.index()));
            if (const auto* b = std::get_if<Blur>(&e)) {
                h.scalar(b->radius);
                h.scalar(static_cast<std::uint8_t>(b->enabled));
            } else {
                const auto& g = std::get<Grade>(e);
                h.scalar(g.exposure);
                h.scalar(g.contrast);
                h.scalar(static_cast<std::uint64_t>(g.curve.size()));
                for (double v : g.curve) h.scalar(v);
            }
        }
    }
    return h.value();
}

}  // namespace bench_json
