#include "taviklang/interchange/otio.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>

#include "taviklang/ast/json_form.hpp"
#include "taviklang/interchange/ident.hpp"
#include "taviklang/interchange/otio_types.hpp"
#include "utils/exact_fraction.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

namespace taviklang::interchange {
namespace {

using ast::Duration;
using error::TavikError;

template <class T>
using Expected = std::expected<T, TavikError>;

std::string num(double v) { return tavik::json::display_float(v); }

// ---- exact time ------------------------------------------------------------
//
// A RationalTime is value ÷ rate seconds. Both arrive as doubles; a rate
// that is one of the exact rates (24, 25, 24000/1001 = 23.976023976023978,
// 23.976 = 23976/1000, …) is taken as that fraction, and a value is taken
// as the exact binary fraction it is, so the conversion rounds once: to the
// nearest time the model holds. Rounding on the way (the frame split, the
// tick grid) is what made 1000 frames at 23.976 come back as 999.

namespace ef = tavik::utils::exact_fraction;
using ef::Int128;
using ef::Uint128;

constexpr double kTicks = ast::kTicksPerSecond;

TavikError out_of_range(double value, double rate) {
    return TavikError::interchange("OTIO time out of range: " + num(value) + " at rate " + num(rate));
}

ast::Time time_of(const ef::Fraction& f) { return ast::Time{f.num, f.den}; }

ast::Time add(const ast::Time& a, const ast::Time& b) {
    return time_of(ef::nearest(static_cast<Int128>(a.num) * b.den + static_cast<Int128>(b.num) * a.den,
                               static_cast<Uint128>(a.den) * b.den));
}

ast::Time sub(const ast::Time& a, const ast::Time& b) { return add(a, ast::Time{-b.num, b.den}); }

// The rate as b/c: an exact rate, or a whole rate too large for the search.
std::optional<ef::ExactRate> exact_rate(double rate) {
    if (auto exact = ef::match_exact_rate(rate)) return exact;
    if (rate > 1000 && rate <= 4294967295.0 && std::floor(rate) == rate) {
        return ef::ExactRate{static_cast<std::uint32_t>(rate), 1};
    }
    return std::nullopt;
}

// A finite double as p/q exactly; nothing when q would pass 2^62.
std::optional<std::pair<Int128, Uint128>> exact_double(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    if (v == 0) return std::pair{Int128(0), Uint128(1)};
    int e = 0;
    const double m = std::frexp(v, &e);  // v = m × 2^e, 0.5 <= |m| < 1
    const auto mantissa = static_cast<Int128>(std::ldexp(m, 53));
    e -= 53;
    if (e >= 0) {
        if (e > 62) return std::nullopt;
        return std::pair{mantissa * (Int128(1) << e), Uint128(1)};
    }
    if (-e > 62) return std::nullopt;
    return std::pair{mantissa, Uint128(1) << -e};
}

// value ÷ rate seconds; 0 when the rate is not positive.
Expected<ast::Time> seconds_of(double value, double rate) {
    if (!(rate > 0)) return ast::Time{};
    const double approx = value / rate;
    if (!(std::abs(approx * kTicks) < 9.2e18)) return std::unexpected(out_of_range(value, rate));
    if (const auto r = exact_rate(rate)) {
        if (const auto v = exact_double(value)) {
            return time_of(ef::nearest(v->first * r->c, v->second * r->b));
        }
    }
    return ast::Time::from_secs_f64(approx);
}

// The time in units of 1/rate second, rounded once to a double. A time
// within half a tick of a whole count is that count: the tick grid, on
// which times made from decimal seconds lie, cannot tell them apart, and
// other tools expect whole frames.
double value_at(const ast::Time& t, double rate) {
    if (const auto r = exact_rate(rate)) {
        const Int128 p = static_cast<Int128>(t.num) * r->b;
        const Int128 q = static_cast<Int128>(t.den) * r->c;
        Int128 whole = p / q;
        Int128 rest = p % q;
        if (rest < 0) {  // floor division
            whole -= 1;
            rest += q;
        }
        Int128 nearest = whole;
        Int128 off = rest;
        if (2 * rest >= q) {
            nearest = whole + 1;
            off = q - rest;
        }
        if (off * static_cast<Int128>(r->c) * 600600 <= q * static_cast<Int128>(r->b)) {
            return static_cast<double>(nearest);
        }
        return static_cast<double>(whole) + static_cast<double>(rest) / static_cast<double>(q);
    }
    const double v = t.to_seconds() * rate;
    const double k = std::round(v);
    if (std::abs(v - k) <= rate / 600600.0) return k;
    return v;
}

// The notation of a count of v frames at r: the whole count split at the
// rate rounded (advisory: the printer writes it only where it reads back
// to the same time). Nothing when the rate rounds to 0.
Expected<std::optional<ast::Timecode>> notation(double v, double r) {
    if (!(r > 0)) return std::nullopt;
    const double n = std::round(r);
    if (n == 0) return std::nullopt;
    constexpr double kU32 = std::numeric_limits<std::uint32_t>::max();
    constexpr double kU64 = 18446744073709551616.0;
    if (!(n <= kU32)) return std::unexpected(out_of_range(v, r));
    const double kv = std::round(v);
    if (!(kv < kU64)) return std::unexpected(out_of_range(v, r));
    const std::uint64_t k = kv > 0 ? static_cast<std::uint64_t>(kv) : 0;
    const auto n64 = static_cast<std::uint64_t>(n);
    const std::uint64_t hours = k / (n64 * 3600);
    const std::uint64_t r1 = k % (n64 * 3600);
    if (hours > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(out_of_range(v, r));
    ast::Timecode tc;
    tc.hours = static_cast<std::uint32_t>(hours);
    tc.minutes = static_cast<std::uint32_t>(r1 / (n64 * 60));
    const std::uint64_t r2 = r1 % (n64 * 60);
    tc.secs = static_cast<std::uint32_t>(r2 / n64);
    tc.frames = static_cast<std::uint32_t>(r2 % n64);
    tc.fps = r;
    return tc;
}

// A time (never before 0) with the notation of v frames at r.
Expected<Duration> duration_of(const ast::Time& t, double v, double r) {
    auto tc = notation(v, r);
    if (!tc) return std::unexpected(std::move(tc.error()));
    Duration d;
    d.time = t.num < 0 ? ast::Time{} : t;
    d.timecode = *tc;
    return d;
}

// A value at `rate` in units of `target`, for the advisory notation only.
double rescaled(double value, double rate, double target) {
    if (rate == target) return value;
    if (!(rate > 0)) return 0;
    return value / rate * target;
}

Expected<Duration> time_at_rate(double v, double r) {
    auto t = seconds_of(v, r);
    if (!t) return std::unexpected(std::move(t.error()));
    return duration_of(*t, v, r);
}


// ---- export ----------------------------------------------------------------

struct TransitionNames {
    std::string_view name;
    std::string_view otio_type;
};

constexpr TransitionNames kTransitionNames[] = {
    {"Fade", "SMPTE_Dissolve"},          {"Dissolve", "SMPTE_Dissolve"},
    {"Wipe", "SMPTE_Wipe"},              {"Slide", "Custom_Slide"},
    {"Push", "Custom_Push"},             {"ZoomIn", "Custom_ZoomIn"},
    {"ZoomOut", "Custom_ZoomOut"},       {"IrisOpen", "Custom_IrisOpen"},
    {"IrisClose", "Custom_IrisClose"},   {"Pixelize", "Custom_Pixelize"},
    {"DipToBlack", "Custom_DipToBlack"}, {"DipToWhite", "Custom_DipToWhite"},
    {"Cover", "Custom_Cover"},           {"Reveal", "Custom_Reveal"},
    {"Squeeze", "Custom_Squeeze"},       {"Radial", "Custom_Radial"},
    {"Glitch", "Custom_Glitch"},         {"BlurDissolve", "Custom_BlurDissolve"},
    {"LumaFade", "Custom_LumaFade"},
};
static_assert(std::size(kTransitionNames) == 19, "one row per transition type");

RationalTime at_rate(double value, double rate) {
    RationalTime t;
    t.value = value;
    t.rate = rate;
    return t;
}

// OpenTimelineIO's reader wants an object where metadata stands: null is
// refused there.
nlohmann::json no_metadata() { return nlohmann::json::object(); }

TimeRange length_at(const ast::Time& length, double f) {
    TimeRange r;
    r.start_time = at_rate(0, f);
    r.duration = at_rate(value_at(length, f), f);
    return r;
}

// A timecode keeps its own frame grid; anything else is counted at f.
Expected<RationalTime> rational_of(const Duration& d, double f) {
    if (d.timecode) {
        const double rate = d.timecode->fps;
        const double n = std::round(rate);
        if (!(n >= 0 && n <= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))) {
            return std::unexpected(TavikError::interchange(
                "OTIO JSON serialize error: timecode rate " + num(rate) + " is out of range"));
        }
        return at_rate(value_at(d.time, rate), rate);
    }
    return at_rate(value_at(d.time, f), f);
}

// OpenTimelineIO's marker colour names and the colours they stand for in
// a sequence's markers.
struct MarkerColorName {
    std::string_view name;
    std::string_view hex;
};
constexpr MarkerColorName kMarkerColors[] = {
    {"RED", "#ff0000"},     {"PINK", "#ffc0cb"},   {"ORANGE", "#ffa500"}, {"YELLOW", "#ffff00"},
    {"GREEN", "#00ff00"},   {"CYAN", "#00ffff"},   {"BLUE", "#0000ff"},   {"PURPLE", "#800080"},
    {"MAGENTA", "#ff00ff"}, {"BLACK", "#000000"},  {"WHITE", "#ffffff"},
};

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string otio_color_of(std::string_view hex) {
    const std::string lower = lower_ascii(hex);
    for (const MarkerColorName& c : kMarkerColors) {
        if (c.hex == lower) return std::string(c.name);
    }
    return std::string(hex);
}

std::string hex_of_otio_color(std::string_view name) {
    for (const MarkerColorName& c : kMarkerColors) {
        if (c.name == name) return std::string(c.hex);
    }
    return std::string(name);
}

class Exporter {
public:
    Exporter(const ast::TavikFile& doc, const OtioExportOptions& options, ImportReport& report)
        : doc_(doc), options_(options), report_(report) {
        f_ = doc.project && doc.project->fps ? *doc.project->fps : 30.0;
        if (options.fps) f_ = *options.fps;
        for (const ast::AssetBlock& a : doc.assets) assets_.insert_or_assign(a.name, &a);
    }

    Expected<OtioTimeline> timeline() {
        // OpenTimelineIO reads every name as text and refuses null there.
        OtioTimeline t;
        t.name = options_.timeline_name.value_or("");
        t.tracks.name = "";
        t.metadata = no_metadata();
        t.tracks.metadata = no_metadata();
        for (std::size_t i = 0; i < doc_.tracks.size(); ++i) {
            auto converted = convert_track(doc_.tracks[i], i);
            if (!converted) return std::unexpected(std::move(converted.error()));
            t.tracks.children.push_back(std::move(*converted));
        }
        for (const OtioTimelineMarker& m : options_.markers) t.tracks.markers.push_back(convert_marker(m));
        if (doc_.project || options_.fps) {
            t.global_start_time = at_rate(0, f_);
            nlohmann::json meta = nlohmann::json::object();
            if (doc_.project && doc_.project->width) meta["width"] = *doc_.project->width;
            if (doc_.project && doc_.project->height) meta["height"] = *doc_.project->height;
            t.metadata = std::move(meta);
        }
        return t;
    }

private:
    const ast::AssetBlock* asset(const std::string& name) const {
        const auto it = assets_.find(name);
        return it == assets_.end() ? nullptr : it->second;
    }

    OtioGap gap(const ast::Time& length) const {
        OtioGap g;
        g.name = "";
        g.source_range = length_at(length, f_);
        g.metadata = no_metadata();
        return g;
    }

    Expected<OtioTrack> convert_track(const ast::TrackBlock& track, std::size_t index) {
        std::vector<OtioItem> items;
        std::vector<OtioMarker> markers;
        std::optional<std::string> kind;
        if (index < options_.track_kinds.size()) kind = options_.track_kinds[index];
        const std::optional<ast::TransitionNode>* leading =
            index < options_.leading_transitions.size() && options_.leading_transitions[index]
                ? &options_.leading_transitions[index]
                : nullptr;
        ast::Time position;
        for (const ast::TrackItem& entry : track.items) {
            if (const auto* g = std::get_if<ast::GapNode>(&entry.item)) {
                items.emplace_back(gap(g->duration.time));
                position = add(position, g->duration.time);
            } else if (const auto* c = std::get_if<ast::ClipNode>(&entry.item)) {
                if (c->timeline_in) {
                    const ast::Time before = sub(c->timeline_in->time, position);
                    if (before.to_seconds() > 0.001) items.emplace_back(gap(before));
                }
                if (leading) {
                    auto transition = convert_transition(**leading);
                    if (!transition) return std::unexpected(std::move(transition.error()));
                    items.emplace_back(std::move(*transition));
                    leading = nullptr;
                }
                auto clip = convert_clip(*c);
                if (!clip) return std::unexpected(std::move(clip.error()));
                items.emplace_back(std::move(*clip));
                if (c->transition) {
                    auto transition = convert_transition(*c->transition);
                    if (!transition) return std::unexpected(std::move(transition.error()));
                    items.emplace_back(std::move(*transition));
                }
                if (c->timeline_in) position = c->timeline_in->time;
                if (c->in && c->out) {
                    const ast::Time length = sub(c->out->time, c->in->time);
                    if (length.num > 0) position = add(position, length);
                }
                if (!kind) {
                    if (const ast::AssetBlock* a = asset(c->asset)) {
                        kind = a->asset_type == ast::AssetType::Audio ? "Audio" : "Video";
                    }
                }
            } else if (const auto* m = std::get_if<ast::MarkerNode>(&entry.item)) {
                auto marker = convert_marker(*m);
                if (!marker) return std::unexpected(std::move(marker.error()));
                markers.push_back(std::move(*marker));
            } else if (std::holds_alternative<ast::TextNode>(entry.item)) {
                report_.warnings.emplace_back("Text overlay exported as metadata-only (no OTIO equivalent)");
            } else if (std::holds_alternative<ast::ShapeNode>(entry.item)) {
                report_.warnings.emplace_back("Shape overlay exported as metadata-only (no OTIO equivalent)");
            } else if (std::holds_alternative<ast::GraphicsGroup>(entry.item)) {
                report_.warnings.emplace_back("GraphicsGroup exported as metadata-only (no OTIO equivalent)");
            }
            // A transition standing alone between items has no clip to attach to.
        }
        OtioTrack out = OtioTrack::make(track.name, kind.value_or("Video"), std::move(items));
        out.markers = std::move(markers);
        out.metadata = no_metadata();
        return out;
    }

    // The project's clip ids are UUIDs, which mean nothing to another
    // editor: such a clip is named after its media (its description, which
    // an import fills with the clip's name, else the asset's name), as other
    // tools name clips.
    static bool is_uuid(const std::string& text) { return tavik::utils::Uuid::parse(text).has_value(); }

    Expected<OtioClip> convert_clip(const ast::ClipNode& c) {
        OtioClip clip;
        const ast::AssetBlock* media = asset(c.asset);
        std::string label = c.asset;
        if (c.id && !is_uuid(*c.id)) {
            label = *c.id;
        } else if (media && media->description && !media->description->empty()) {
            label = *media->description;  // an imported clip's own name
        }
        clip.name = label;
        if (c.in) {
            auto start = rational_of(*c.in, f_);
            if (!start) return std::unexpected(std::move(start.error()));
            TimeRange range;
            range.start_time = *start;
            ast::Time length;
            if (c.out) {
                length = sub(c.out->time, c.in->time);
                if (length.num < 0) {
                    // A negative duration would read back as a clip ending
                    // before it starts; other editors refuse such ranges.
                    report_.warnings.push_back("Clip '" + label +
                                               "': out point lies before in point, exported with zero duration");
                    length = ast::Time{};
                }
            }
            range.duration = at_rate(value_at(length, f_), f_);
            clip.source_range = range;
        }
        if (const ast::AssetBlock* a = asset(c.asset); a && a->file.empty()) {
            // An offline clip: OpenTimelineIO's own form for media it has not got.
            clip.media_reference = nlohmann::json{{"OTIO_SCHEMA", "MissingReference.1"},
                                                  {"available_range", nullptr},
                                                  {"metadata", nlohmann::json::object()},
                                                  {"name", ""}};
        } else if (a) {
            OtioExternalRef reference = OtioExternalRef::make(a->file);
            reference.name = "";
            reference.metadata = no_metadata();
            auto ref = reference.to_value();
            if (!ref) return std::unexpected(serialize_error(ref.error()));
            clip.media_reference = std::move(*ref);
        }
        clip.enabled = c.enabled.value_or(true);
        nlohmann::json settings = nlohmann::json::object();
        auto put = [&](const char* key, const auto& value) {
            if (auto tree = ast::to_json(value)) settings[key] = std::move(*tree);
        };
        if (c.color && *c.color != ast::ColorOps{}) put("color_ops", *c.color);
        if (c.audio && *c.audio != ast::AudioOps{}) put("audio_ops", *c.audio);
        if (!c.effects.empty()) put("effects", c.effects);
        if (!c.masks.empty()) put("masks", c.masks);
        if (c.opacity) put("opacity", *c.opacity);
        if (c.blend) put("blend", *c.blend);
        clip.metadata = no_metadata();
        if (!settings.empty()) clip.metadata = nlohmann::json{{"taviklang", std::move(settings)}};
        return clip;
    }

    // The length is split by where the transition sits against the cut:
    // starting at it, ending at it, or centred on it.
    Expected<OtioTransition> convert_transition(const ast::TransitionNode& t) const {
        auto length = rational_of(t.duration, f_);
        if (!length) return std::unexpected(std::move(length.error()));
        const double total = length->value;
        double before = 0;
        switch (t.align) {
            case ast::TransitionAlign::Start: before = 0; break;
            case ast::TransitionAlign::End: before = total; break;
            case ast::TransitionAlign::Center: before = total / 2; break;
        }
        OtioTransition out;
        const TransitionNames& names = kTransitionNames[static_cast<std::size_t>(t.transition_type)];
        out.name = std::string(names.name);
        out.transition_type = std::string(names.otio_type);
        out.in_offset = at_rate(before, length->rate);
        out.out_offset = at_rate(total - before, length->rate);
        out.metadata = no_metadata();
        return out;
    }

    Expected<OtioMarker> convert_marker(const ast::MarkerNode& m) const {
        auto at = rational_of(m.at, f_);
        if (!at) return std::unexpected(std::move(at.error()));
        OtioMarker marker;
        marker.name = m.label;
        TimeRange range;
        range.start_time = *at;
        range.duration = at_rate(0, f_);
        marker.marked_range = range;
        // Text where OpenTimelineIO reads text: red is its own default colour.
        marker.color = !m.marker_type ? "RED" : *m.marker_type == ast::MarkerType::Chapter ? "GREEN" : "YELLOW";
        marker.comment = m.notes.value_or("");
        marker.metadata = no_metadata();
        return marker;
    }

    OtioMarker convert_marker(const OtioTimelineMarker& m) const {
        OtioMarker marker;
        marker.name = m.name;
        TimeRange range;
        range.start_time = at_rate(value_at(m.at, f_), f_);
        range.duration = at_rate(m.duration ? value_at(*m.duration, f_) : 0.0, f_);
        marker.marked_range = range;
        marker.color = otio_color_of(m.color);
        marker.comment = m.comment.value_or("");
        marker.metadata = no_metadata();
        return marker;
    }

    static TavikError serialize_error(const tavik::json::Error& e) {
        return TavikError::interchange("OTIO JSON serialize error: " + e.to_string());
    }

    const ast::TavikFile& doc_;
    const OtioExportOptions& options_;
    ImportReport& report_;
    double f_ = 30.0;
    std::map<std::string, const ast::AssetBlock*> assets_;
};

// ---- import ----------------------------------------------------------------

// The media reference a clip plays: "media_reference", else the active (or
// "DEFAULT_MEDIA") member of "media_references".
const nlohmann::json* reference_of(const OtioClip& c) {
    if (c.media_reference && c.media_reference->is_object()) return &*c.media_reference;
    if (!c.media_references) return nullptr;
    const auto it = c.media_references->find(c.active_media_reference_key.value_or("DEFAULT_MEDIA"));
    if (it == c.media_references->end() || !it->second.is_object()) return nullptr;
    return &it->second;
}

std::string text_member(const nlohmann::json* object, const char* key) {
    if (!object) return {};
    const auto it = object->find(key);
    return it != object->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The clip's range in its media: its own, else all the media has.
std::optional<TimeRange> range_of(const OtioClip& c) {
    if (c.source_range) return c.source_range;
    const nlohmann::json* reference = reference_of(c);
    if (!reference) return std::nullopt;
    const auto it = reference->find("available_range");
    if (it == reference->end() || it->is_null()) return std::nullopt;
    auto range = tavik::json::from_value<TimeRange>(*it);
    if (!range) return std::nullopt;
    return *range;
}

// The rate of the first time the tracks give, for a document without a
// "global_start_time".
std::optional<double> first_rate(const std::vector<OtioTrack>& tracks) {
    for (const OtioTrack& track : tracks) {
        for (const OtioItem& item : track.children) {
            std::optional<double> rate;
            if (const auto* c = std::get_if<OtioClip>(&item)) {
                if (auto range = range_of(*c)) rate = range->duration.rate;
            } else if (const auto* g = std::get_if<OtioGap>(&item)) {
                if (g->source_range) rate = g->source_range->duration.rate;
            } else if (const auto* s = std::get_if<OtioStack>(&item)) {
                if (s->source_range) {
                    rate = s->source_range->duration.rate;
                } else {
                    rate = first_rate(s->children);
                }
            }
            if (rate && *rate > 0) return rate;
        }
    }
    return std::nullopt;
}

Expected<ast::Time> length_of(const RationalTime& t) { return seconds_of(t.value, t.rate); }

// How long a nested stack lasts: its own range, else its longest track.
Expected<ast::Time> stack_length(const OtioStack& stack);

Expected<ast::Time> track_length(const OtioTrack& track) {
    ast::Time total;
    for (const OtioItem& item : track.children) {
        Expected<ast::Time> length = ast::Time{};
        if (const auto* c = std::get_if<OtioClip>(&item)) {
            if (auto range = range_of(*c)) length = length_of(range->duration);
        } else if (const auto* g = std::get_if<OtioGap>(&item)) {
            if (g->source_range) length = length_of(g->source_range->duration);
        } else if (const auto* s = std::get_if<OtioStack>(&item)) {
            length = stack_length(*s);
        }
        if (!length) return length;
        total = add(total, *length);
    }
    return total;
}

Expected<ast::Time> stack_length(const OtioStack& stack) {
    if (stack.source_range) return length_of(stack.source_range->duration);
    if (stack.kind) {
        // A nested track: its items one after another.
        ast::Time total;
        for (const OtioTrack& item : stack.children) {
            if (!item.source_range) continue;
            auto length = length_of(item.source_range->duration);
            if (!length) return length;
            total = add(total, *length);
        }
        return total;
    }
    ast::Time longest;
    for (const OtioTrack& track : stack.children) {
        auto length = track_length(track);
        if (!length) return length;
        if (length->to_seconds() > longest.to_seconds()) longest = *length;
    }
    return longest;
}

class Importer {
public:
    Importer(OtioImport& out, std::size_t non_finite) : out_(out), report_(out.report), non_finite_(non_finite) {}

    Expected<ast::TavikFile> document(const OtioTimeline& t) {
        ast::TavikFile file;
        if (non_finite_ > 0) {
            report_.warnings.push_back(std::to_string(non_finite_) +
                                       " non-finite number(s) (NaN or infinity) read as null");
        }
        if (t.global_start_time) {
            f_ = t.global_start_time->rate;
        } else {
            f_ = first_rate(t.tracks.children).value_or(30.0);
        }
        ast::ProjectBlock project;
        project.fps = f_;
        if (t.metadata && t.metadata->is_object()) {
            project.width = dimension(*t.metadata, "width");
            project.height = dimension(*t.metadata, "height");
        }
        file.project = std::move(project);
        if (t.name && !t.name->empty()) out_.timeline_name = t.name;
        for (const OtioMarker& m : t.tracks.markers) {
            auto marker = timeline_marker(m);
            if (!marker) return std::unexpected(std::move(marker.error()));
            out_.markers.push_back(std::move(*marker));
        }
        for (const OtioTrack& track : t.tracks.children) {
            auto converted = convert_track(track);
            if (!converted) return std::unexpected(std::move(converted.error()));
            file.tracks.push_back(std::move(*converted));
        }
        file.assets = std::move(assets_);
        return file;
    }

private:
    static std::optional<std::uint32_t> dimension(const nlohmann::json& meta, const char* key) {
        const auto it = meta.find(key);
        if (it == meta.end()) return std::nullopt;
        if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
        if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
            return static_cast<std::uint32_t>(it->get<std::int64_t>());
        }
        return std::nullopt;
    }

    // A colour OpenTimelineIO names becomes its hexadecimal text; a newer
    // writer's colour object has no place in a sequence marker.
    std::string marker_color(const OtioMarker& m) {
        if (m.color && m.color->is_string()) return hex_of_otio_color(m.color->get<std::string>());
        if (m.color && !m.color->is_null()) {
            report_.warnings.push_back("Marker '" + m.name.value_or("") +
                                       "': colour given as an object not imported (marked red)");
        }
        return hex_of_otio_color("RED");
    }

    Expected<OtioTimelineMarker> timeline_marker(const OtioMarker& m) {
        OtioTimelineMarker marker;
        marker.name = m.name.value_or("");
        if (m.marked_range) {
            auto at = length_of(m.marked_range->start_time);
            if (!at) return std::unexpected(std::move(at.error()));
            marker.at = *at;
            auto length = length_of(m.marked_range->duration);
            if (!length) return std::unexpected(std::move(length.error()));
            if (length->num > 0) marker.duration = *length;
        }
        marker.color = marker_color(m);
        if (m.comment && !m.comment->empty()) marker.comment = m.comment;
        return marker;
    }

    Expected<ast::TransitionNode> transition_of(const OtioTransition& t) const {
        ast::TransitionNode transition;
        transition.transition_type = ast::TransitionType::Dissolve;
        transition.align = ast::TransitionAlign::Start;
        if (!t.in_offset) {
            transition.duration = Duration::from_rational(1, 1);
            return transition;
        }
        const RationalTime& in = *t.in_offset;
        auto total = length_of(in);
        if (!total) return std::unexpected(std::move(total.error()));
        double value = in.value;
        if (t.out_offset) {
            auto rest = length_of(*t.out_offset);
            if (!rest) return std::unexpected(std::move(rest.error()));
            total = add(*total, *rest);
            value += rescaled(t.out_offset->value, t.out_offset->rate, in.rate);
        }
        auto length = duration_of(*total, value, in.rate);
        if (!length) return std::unexpected(std::move(length.error()));
        transition.duration = *length;
        return transition;
    }

    Expected<ast::TrackBlock> convert_track(const OtioTrack& track) {
        ast::TrackBlock out;
        out.name = track.name.value_or("");
        const std::string track_label = track.name.value_or("unnamed");
        kind_ = track.kind;
        std::optional<ast::TransitionNode> leading;
        bool leading_pending = false;
        ast::Time position;
        for (const OtioItem& item : track.children) {
            if (const auto* g = std::get_if<OtioGap>(&item)) {
                if (!g->source_range) continue;
                auto length = length_of(g->source_range->duration);
                if (!length) return std::unexpected(std::move(length.error()));
                out.items.push_back(ast::TrackItem{ast::GapNode{Duration{*length, std::nullopt, std::nullopt}, std::nullopt}});
                position = add(position, *length);
            } else if (const auto* s = std::get_if<OtioStack>(&item)) {
                // Tracks inside a track have no form in a sequence: what
                // follows keeps its place behind a gap as long as the stack.
                auto length = stack_length(*s);
                if (!length) return std::unexpected(std::move(length.error()));
                report_.dropped.push_back("Track '" + track_label + "': nested " + (s->kind ? "track" : "stack") +
                                          " '" + s->name.value_or("unnamed") +
                                          "' not imported, left as a gap of its length");
                if (length->num > 0) {
                    out.items.push_back(ast::TrackItem{ast::GapNode{Duration{*length, std::nullopt, std::nullopt}, std::nullopt}});
                    position = add(position, *length);
                }
            } else if (const auto* t = std::get_if<OtioTransition>(&item)) {
                ast::ClipNode* before = nullptr;
                for (auto it = out.items.rbegin(); it != out.items.rend() && !before; ++it) {
                    before = std::get_if<ast::ClipNode>(&it->item);
                }
                auto transition = transition_of(*t);
                if (!transition) return std::unexpected(std::move(transition.error()));
                if (before) {
                    before->transition = std::move(*transition);
                } else {
                    // Before the track's first clip: that clip's way in.
                    leading = std::move(*transition);
                    leading_pending = true;
                }
            } else {
                auto clip = convert_clip(std::get<OtioClip>(item), position);
                if (!clip) return std::unexpected(std::move(clip.error()));
                out.items.push_back(ast::TrackItem{std::move(*clip)});
                leading_pending = false;
            }
        }
        if (leading_pending) {
            report_.dropped.push_back("Track '" + track_label + "': transition without a clip after it not imported");
            leading.reset();
        }
        for (const OtioMarker& m : track.markers) {
            ast::MarkerNode marker;
            if (m.marked_range) {
                auto at = rational_to_duration(m.marked_range->start_time);
                if (!at) return std::unexpected(std::move(at.error()));
                marker.at = *at;
            }
            marker.label = m.name.value_or("");
            // The colours the export gives the two kinds; any other colour
            // is a marker of no kind.
            const std::string color = m.color && m.color->is_string() ? m.color->get<std::string>() : "";
            if (color == "GREEN") {
                marker.marker_type = ast::MarkerType::Chapter;
            } else if (color.empty() || color == "YELLOW") {
                marker.marker_type = ast::MarkerType::Comment;
            }
            if (m.comment && !m.comment->empty()) marker.notes = m.comment;
            out.items.push_back(ast::TrackItem{std::move(marker)});
            // A sequence keeps its markers for the whole timeline.
            auto sequence_marker = timeline_marker(m);
            if (!sequence_marker) return std::unexpected(std::move(sequence_marker.error()));
            out_.markers.push_back(std::move(*sequence_marker));
        }
        out_.track_kinds.push_back(track.kind);
        out_.leading_transitions.push_back(std::move(leading));
        return out;
    }

    ast::AssetType asset_type() const { return kind_ == "Audio" ? ast::AssetType::Audio : ast::AssetType::Video; }

    // A new location's asset is named after its first clip; a name already
    // given to another location gets _2, _3, … so that both stay reachable.
    std::string new_asset(const std::string& key, const std::string& url, const std::string& clip_name,
                          const std::optional<std::string>& description) {
        const std::string base = sanitize_ident(clip_name);
        std::string ident = base;
        for (unsigned i = 2; taken_.contains(ident); ++i) ident = base + "_" + std::to_string(i);
        taken_.insert(ident);
        by_url_.emplace(key, ident);
        ast::AssetBlock asset;
        asset.name = ident;
        asset.asset_type = asset_type();
        asset.file = url;
        asset.description = description;
        assets_.push_back(std::move(asset));
        return ident;
    }

    std::string identifier_for(const std::string& url, const std::string& clip_name,
                               const std::optional<std::string>& description) {
        if (const auto it = by_url_.find(url); it != by_url_.end()) return it->second;
        return new_asset(url, url, clip_name, description);
    }

    // A clip whose media is not a file (missing, or drawn by a generator)
    // is kept in its place as an offline clip: an asset of its name with no
    // file, which the user can relink.
    std::string offline_asset(const OtioClip& c, const std::string& n) {
        const nlohmann::json* reference = reference_of(c);
        const std::string schema = text_member(reference, "OTIO_SCHEMA");
        if (schema.starts_with("GeneratorReference")) {
            const std::string generator = text_member(reference, "generator_kind");
            report_.warnings.push_back("Clip '" + n + "': generated media '" + generator +
                                       "' has no file, imported as an offline clip");
        } else if (reference) {
            report_.warnings.push_back("Clip '" + n + "': media reference " +
                                       (schema.empty() ? std::string("without a file") : "'" + schema + "'") +
                                       ", imported as an offline clip");
        } else {
            report_.warnings.push_back("Clip '" + n + "': no media reference, imported as an offline clip");
        }
        const std::string key = std::string("\x01offline\x01") + n;
        if (const auto it = by_url_.find(key); it != by_url_.end()) return it->second;
        return new_asset(key, "", n, c.name);
    }

    Expected<ast::ClipNode> convert_clip(const OtioClip& c, ast::Time& position) {
        const std::string n = c.name.value_or("unnamed");
        ast::ClipNode clip;
        const std::string url = c.target_url().value_or("");
        clip.asset = url.empty() ? offline_asset(c, n) : identifier_for(url, n, c.name);
        clip.id = c.name;
        clip.enabled = c.enabled;
        const std::optional<TimeRange> range = range_of(c);
        std::optional<ast::Time> length;
        if (range) {
            const RationalTime& start = range->start_time;
            auto in = rational_to_duration(start);
            if (!in) return std::unexpected(std::move(in.error()));
            auto duration = length_of(range->duration);
            if (!duration) return std::unexpected(std::move(duration.error()));
            auto out = duration_of(add(in->time, *duration),
                                   start.value + rescaled(range->duration.value, range->duration.rate, start.rate),
                                   start.rate);
            if (!out) return std::unexpected(std::move(out.error()));
            clip.in = *in;
            clip.out = *out;
            length = *duration;
        } else {
            report_.warnings.push_back("Clip '" + n + "': no source range and no available range; imported without in and out points");
        }
        if (f_ > 0 && position.num > 0) {
            auto at = duration_of(position, value_at(position, f_), f_);
            if (!at) return std::unexpected(std::move(at.error()));
            clip.timeline_in = *at;
        }
        restore_settings(c, n, clip);
        for (const nlohmann::json& effect : c.effects) {
            if (!effect.is_object()) continue;
            const auto it = effect.find("name");
            if (it == effect.end() || !it->is_string()) continue;
            report_.dropped.push_back("Clip '" + n + "': unknown OTIO effect '" + it->get<std::string>() +
                                      "' dropped");
        }
        if (!c.markers.empty()) {
            report_.warnings.push_back("Clip '" + n + "': " + std::to_string(c.markers.size()) +
                                       " marker(s) on clip level not imported (TavikLang markers are track-level)");
        }
        if (length) position = add(position, *length);
        return clip;
    }

    void restore_settings(const OtioClip& c, const std::string& n, ast::ClipNode& clip) {
        if (!c.metadata || !c.metadata->is_object()) return;
        const auto ours = c.metadata->find("taviklang");
        if (ours == c.metadata->end() || !ours->is_object()) return;
        auto restore = [&]<class T>(const char* key, auto& slot, std::type_identity<T>) {
            const auto it = ours->find(key);
            if (it == ours->end()) return;
            auto value = ast::from_json<T>(*it);
            if (!value) {
                report_.warnings.push_back("Clip '" + n + "': failed to restore '" + key +
                                           "' from metadata: " + value.error().message());
                return;
            }
            slot = std::move(*value);
        };
        restore("color_ops", clip.color, std::type_identity<ast::ColorOps>{});
        restore("audio_ops", clip.audio, std::type_identity<ast::AudioOps>{});
        restore("effects", clip.effects, std::type_identity<std::vector<ast::Effect>>{});
        restore("masks", clip.masks, std::type_identity<std::vector<ast::MaskNode>>{});
        restore("opacity", clip.opacity, std::type_identity<ast::AnimatableValue<double>>{});
        restore("blend", clip.blend, std::type_identity<ast::BlendMode>{});
    }

    OtioImport& out_;
    ImportReport& report_;
    std::size_t non_finite_ = 0;
    double f_ = 30.0;
    std::string kind_;
    std::vector<ast::AssetBlock> assets_;
    std::map<std::string, std::string> by_url_;
    std::set<std::string> taken_;
};

}  // namespace

std::expected<ast::Duration, error::TavikError> rational_to_duration(const RationalTime& time) {
    return time_at_rate(time.value, time.rate);
}

std::expected<OtioExport, error::TavikError> export_otio(const ast::TavikFile& document) {
    return export_otio(document, OtioExportOptions{});
}

std::expected<OtioExport, error::TavikError> export_otio(const ast::TavikFile& document,
                                                         const OtioExportOptions& options) {
    OtioExport out;
    Exporter exporter(document, options, out.report);
    auto timeline = exporter.timeline();
    if (!timeline) return std::unexpected(std::move(timeline.error()));
    auto text = write_document(*timeline);
    if (!text) return std::unexpected(TavikError::interchange("OTIO JSON serialize error: " + text.error().to_string()));
    out.text = std::move(*text);
    return out;
}

std::expected<OtioImport, error::TavikError> import_otio(std::string_view text) {
    std::size_t non_finite = 0;
    auto timeline = read_document(text, &non_finite);
    if (!timeline) {
        return std::unexpected(TavikError::interchange("OTIO JSON parse error: " + timeline.error().to_string()));
    }
    OtioImport out;
    Importer importer(out, non_finite);
    auto file = importer.document(*timeline);
    if (!file) return std::unexpected(std::move(file.error()));
    out.file = std::move(*file);
    return out;
}

}  // namespace taviklang::interchange
