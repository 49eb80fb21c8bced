#include "taviklang/interchange/otio.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <type_traits>
#include <utility>

#include "taviklang/ast/json_form.hpp"
#include "taviklang/interchange/ident.hpp"
#include "taviklang/interchange/otio_types.hpp"

namespace taviklang::interchange {
namespace {

using ast::Duration;
using error::TavikError;

template <class T>
using Expected = std::expected<T, TavikError>;

std::string num(double v) { return tavik::json::display_float(v); }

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

TimeRange length_at(double seconds, double f) {
    TimeRange r;
    r.start_time = at_rate(0, f);
    r.duration = at_rate(f * seconds, f);
    return r;
}

// A timecode keeps its own frame grid; anything else is f × seconds at f.
Expected<RationalTime> rational_of(const Duration& d, double f) {
    if (d.timecode) {
        const ast::Timecode& tc = *d.timecode;
        const double n = std::round(tc.fps);
        if (!(n >= 0 && n <= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))) {
            return std::unexpected(TavikError::interchange(
                "OTIO JSON serialize error: timecode rate " + num(tc.fps) + " is out of range"));
        }
        // Unsigned 32-bit arithmetic: wraps rather than overflowing.
        const auto n32 = static_cast<std::uint32_t>(n);
        const std::uint32_t value = tc.frames + n32 * (tc.secs + 60u * tc.minutes + 3600u * tc.hours);
        return at_rate(static_cast<double>(value), tc.fps);
    }
    return at_rate(f * d.time.to_seconds(), f);
}

double secs(const Duration& d) { return d.time.to_seconds(); }

class Exporter {
public:
    Exporter(const ast::TavikFile& doc, ImportReport& report) : doc_(doc), report_(report) {
        f_ = doc.project && doc.project->fps ? *doc.project->fps : 30.0;
        for (const ast::AssetBlock& a : doc.assets) assets_.insert_or_assign(a.name, &a);
    }

    Expected<OtioTimeline> timeline() {
        OtioTimeline t;
        for (const ast::TrackBlock& track : doc_.tracks) {
            auto converted = convert_track(track);
            if (!converted) return std::unexpected(std::move(converted.error()));
            t.tracks.children.push_back(std::move(*converted));
        }
        if (doc_.project) {
            t.global_start_time = at_rate(0, f_);
            nlohmann::json meta = nlohmann::json::object();
            if (doc_.project->width) meta["width"] = *doc_.project->width;
            if (doc_.project->height) meta["height"] = *doc_.project->height;
            t.metadata = std::move(meta);
        }
        return t;
    }

private:
    const ast::AssetBlock* asset(const std::string& name) const {
        const auto it = assets_.find(name);
        return it == assets_.end() ? nullptr : it->second;
    }

    OtioGap gap(double seconds) const {
        OtioGap g;
        g.source_range = length_at(seconds, f_);
        return g;
    }

    Expected<OtioTrack> convert_track(const ast::TrackBlock& track) {
        std::vector<OtioItem> items;
        std::vector<OtioMarker> markers;
        std::optional<std::string> kind;
        double position = 0;
        for (const ast::TrackItem& entry : track.items) {
            if (const auto* g = std::get_if<ast::GapNode>(&entry.item)) {
                items.emplace_back(gap(secs(g->duration)));
                position += secs(g->duration);
            } else if (const auto* c = std::get_if<ast::ClipNode>(&entry.item)) {
                if (c->timeline_in && secs(*c->timeline_in) - position > 0.001) {
                    items.emplace_back(gap(secs(*c->timeline_in) - position));
                }
                auto clip = convert_clip(*c);
                if (!clip) return std::unexpected(std::move(clip.error()));
                items.emplace_back(std::move(*clip));
                if (c->transition) {
                    auto transition = convert_transition(*c->transition);
                    if (!transition) return std::unexpected(std::move(transition.error()));
                    items.emplace_back(std::move(*transition));
                }
                if (c->timeline_in) position = secs(*c->timeline_in);
                if (c->in && c->out) position += std::max(secs(*c->out) - secs(*c->in), 0.0);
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
        std::optional<std::string> name;
        if (!track.name.empty()) name = track.name;
        OtioTrack out = OtioTrack::make(std::move(name), kind.value_or("Video"), std::move(items));
        out.markers = std::move(markers);
        return out;
    }

    Expected<OtioClip> convert_clip(const ast::ClipNode& c) {
        OtioClip clip;
        const std::string label = c.id.value_or(c.asset);
        clip.name = label;
        if (c.in) {
            auto start = rational_of(*c.in, f_);
            if (!start) return std::unexpected(std::move(start.error()));
            TimeRange range;
            range.start_time = *start;
            double length = 0;
            if (c.out) {
                length = f_ * (secs(*c.out) - secs(*c.in));
                if (length < 0) {
                    // A negative duration would read back as a clip ending
                    // before it starts; other editors refuse such ranges.
                    report_.warnings.push_back("Clip '" + label +
                                               "': out point lies before in point, exported with zero duration");
                    length = 0;
                }
            }
            range.duration = at_rate(length, f_);
            clip.source_range = range;
        }
        if (const ast::AssetBlock* a = asset(c.asset)) {
            auto ref = OtioExternalRef::make(a->file).to_value();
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
        if (m.marker_type) marker.color = *m.marker_type == ast::MarkerType::Chapter ? "GREEN" : "YELLOW";
        return marker;
    }

    static TavikError serialize_error(const tavik::json::Error& e) {
        return TavikError::interchange("OTIO JSON serialize error: " + e.to_string());
    }

    const ast::TavikFile& doc_;
    ImportReport& report_;
    double f_ = 30.0;
    std::map<std::string, const ast::AssetBlock*> assets_;
};

// ---- import ----------------------------------------------------------------

constexpr double kTicks = ast::kTicksPerSecond;

TavikError out_of_range(double value, double rate) {
    return TavikError::interchange("OTIO time out of range: " + num(value) + " at rate " + num(rate));
}

// round(x) as a 64-bit count, halves away from zero; nothing when it does
// not fit (converting such a double is undefined).
std::optional<std::int64_t> rounded_i64(double x) {
    const double r = std::round(x);
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

Expected<Duration> ticks_duration(double seconds, double value, double rate) {
    const auto ticks = rounded_i64(seconds * kTicks);
    if (!ticks) return std::unexpected(out_of_range(value, rate));
    return Duration::from_rational(*ticks, ast::kTicksPerSecond);
}

Expected<Duration> time_at_rate(double v, double r) {
    if (!(r > 0)) return Duration::from_rational(0, 1);
    const double n = std::round(r);
    if (n == 0) return ticks_duration(v / r, v, r);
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
    const double seconds = 3600.0 * tc.hours + 60.0 * tc.minutes + tc.secs + tc.frames / r;
    auto d = ticks_duration(seconds, v, r);
    if (!d) return d;
    d->timecode = tc;
    return d;
}

// A value at `rate` expressed in units of `target`; exact when they agree.
double rescaled(double value, double rate, double target) {
    if (rate == target) return value;
    if (!(rate > 0)) return 0;
    return value / rate * target;
}

class Importer {
public:
    explicit Importer(ImportReport& report) : report_(report) {}

    Expected<ast::TavikFile> document(const OtioTimeline& t) {
        ast::TavikFile file;
        f_ = t.global_start_time ? t.global_start_time->rate : 30.0;
        ast::ProjectBlock project;
        project.fps = f_;
        if (t.metadata && t.metadata->is_object()) {
            project.width = dimension(*t.metadata, "width");
            project.height = dimension(*t.metadata, "height");
        }
        file.project = std::move(project);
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

    Expected<ast::TrackBlock> convert_track(const OtioTrack& track) {
        ast::TrackBlock out;
        out.name = track.name.value_or("");
        double position = 0;  // in units of 1/F second
        for (const OtioItem& item : track.children) {
            if (const auto* g = std::get_if<OtioGap>(&item)) {
                if (!g->source_range) continue;
                const RationalTime& d = g->source_range->duration;
                auto length = ticks_duration(d.rate > 0 ? d.value / d.rate : 0, d.value, d.rate);
                if (!length) return std::unexpected(std::move(length.error()));
                out.items.push_back(ast::TrackItem{ast::GapNode{*length, std::nullopt}});
                position += rescaled(d.value, d.rate, f_);
            } else if (const auto* t = std::get_if<OtioTransition>(&item)) {
                ast::ClipNode* before = nullptr;
                for (auto it = out.items.rbegin(); it != out.items.rend() && !before; ++it) {
                    before = std::get_if<ast::ClipNode>(&it->item);
                }
                if (!before) continue;
                ast::TransitionNode transition;
                transition.transition_type = ast::TransitionType::Dissolve;
                transition.align = ast::TransitionAlign::Start;
                if (t->in_offset) {
                    const RationalTime& in = *t->in_offset;
                    double value = in.value;
                    if (t->out_offset) value += rescaled(t->out_offset->value, t->out_offset->rate, in.rate);
                    auto length = time_at_rate(value, in.rate);
                    if (!length) return std::unexpected(std::move(length.error()));
                    transition.duration = *length;
                } else {
                    transition.duration = Duration::from_rational(1, 1);
                }
                before->transition = std::move(transition);
            } else {
                auto clip = convert_clip(std::get<OtioClip>(item), position);
                if (!clip) return std::unexpected(std::move(clip.error()));
                out.items.push_back(ast::TrackItem{std::move(*clip)});
            }
        }
        for (const OtioMarker& m : track.markers) {
            ast::MarkerNode marker;
            if (m.marked_range) {
                auto at = rational_to_duration(m.marked_range->start_time);
                if (!at) return std::unexpected(std::move(at.error()));
                marker.at = *at;
            }
            marker.label = m.name.value_or("");
            marker.marker_type = ast::MarkerType::Comment;
            out.items.push_back(ast::TrackItem{std::move(marker)});
        }
        return out;
    }

    // A new location's asset is named after its first clip; a name already
    // given to another location gets _2, _3, … so that both stay reachable.
    std::string identifier_for(const std::string& url, const std::string& clip_name,
                               const std::optional<std::string>& description) {
        if (url.empty()) return sanitize_ident(clip_name);
        if (const auto it = by_url_.find(url); it != by_url_.end()) return it->second;
        const std::string base = sanitize_ident(clip_name);
        std::string ident = base;
        for (unsigned i = 2; taken_.contains(ident); ++i) ident = base + "_" + std::to_string(i);
        taken_.insert(ident);
        by_url_.emplace(url, ident);
        ast::AssetBlock asset;
        asset.name = ident;
        asset.asset_type = ast::AssetType::Video;
        asset.file = url;
        asset.description = description;
        assets_.push_back(std::move(asset));
        return ident;
    }

    Expected<ast::ClipNode> convert_clip(const OtioClip& c, double& position) {
        const std::string n = c.name.value_or("unnamed");
        ast::ClipNode clip;
        clip.asset = identifier_for(c.target_url().value_or(""), n, c.name);
        clip.id = c.name;
        clip.enabled = c.enabled;
        if (c.source_range) {
            const RationalTime& start = c.source_range->start_time;
            const RationalTime& length = c.source_range->duration;
            auto in = rational_to_duration(start);
            if (!in) return std::unexpected(std::move(in.error()));
            auto out = time_at_rate(start.value + rescaled(length.value, length.rate, start.rate), start.rate);
            if (!out) return std::unexpected(std::move(out.error()));
            clip.in = *in;
            clip.out = *out;
        }
        if (f_ > 0 && position > 0) {
            auto at = time_at_rate(position, f_);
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
        if (c.source_range) position += rescaled(c.source_range->duration.value, c.source_range->duration.rate, f_);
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

    ImportReport& report_;
    double f_ = 30.0;
    std::vector<ast::AssetBlock> assets_;
    std::map<std::string, std::string> by_url_;
    std::set<std::string> taken_;
};

}  // namespace

std::expected<ast::Duration, error::TavikError> rational_to_duration(const RationalTime& time) {
    return time_at_rate(time.value, time.rate);
}

std::expected<OtioExport, error::TavikError> export_otio(const ast::TavikFile& document) {
    OtioExport out;
    Exporter exporter(document, out.report);
    auto timeline = exporter.timeline();
    if (!timeline) return std::unexpected(std::move(timeline.error()));
    auto text = write_document(*timeline);
    if (!text) return std::unexpected(TavikError::interchange("OTIO JSON serialize error: " + text.error().to_string()));
    out.text = std::move(*text);
    return out;
}

std::expected<OtioImport, error::TavikError> import_otio(std::string_view text) {
    auto timeline = read_document(text);
    if (!timeline) {
        return std::unexpected(TavikError::interchange("OTIO JSON parse error: " + timeline.error().to_string()));
    }
    OtioImport out;
    Importer importer(out.report);
    auto file = importer.document(*timeline);
    if (!file) return std::unexpected(std::move(file.error()));
    out.file = std::move(*file);
    return out;
}

}  // namespace taviklang::interchange
