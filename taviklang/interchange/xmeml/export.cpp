#include "taviklang/interchange/xmeml/export.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <type_traits>
#include <variant>
#include <vector>

#include "taviklang/interchange/xmeml/frames.hpp"
#include "taviklang/interchange/xmeml/messages.hpp"
#include "utils/exact_fraction.hpp"
#include "utils/json/json_error.hpp"
#include "utils/saturating_cast.hpp"
#include "utils/uuid.hpp"

namespace taviklang::interchange::xmeml {

namespace {

using ast::AssetBlock;
using ast::Duration;

// ---- the writer ------------------------------------------------------------

constexpr std::string_view kPrologue = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n";
static_assert(kPrologue.size() == 56);

class XmlWriter {
public:
    XmlWriter() {
        out_.reserve(16384);
        out_ += kPrologue;
    }

    // `tag` is the start tag's content: the name, then its attributes.
    void open(std::string_view tag) {
        indent();
        out_ += '<';
        out_ += tag;
        out_ += ">\n";
        ++depth_;
    }
    void close(std::string_view name) {
        if (depth_ > 0) --depth_;
        indent();
        out_ += "</";
        out_ += name;
        out_ += ">\n";
    }
    void leaf(std::string_view name, std::string_view text) {
        indent();
        out_ += '<';
        out_ += name;
        out_ += '>';
        append_escaped(out_, text);
        out_ += "</";
        out_ += name;
        out_ += ">\n";
    }
    void leaf_i64(std::string_view name, std::int64_t value) { leaf(name, std::to_string(value)); }
    void raw(std::string_view line) {
        indent();
        out_ += line;
        out_ += '\n';
    }
    std::string take() { return std::move(out_); }

    // An attribute value: besides the five, tab, line feed and carriage
    // return as character references, which a reader would otherwise turn
    // into spaces.
    static void append_attribute(std::string& out, std::string_view text) {
        for (const char c : text) {
            switch (c) {
                case '\t': out += "&#9;"; break;
                case '\n': out += "&#10;"; break;
                case '\r': out += "&#13;"; break;
                default: append_escaped(out, std::string_view(&c, 1));
            }
        }
    }

    static void append_escaped(std::string& out, std::string_view text) {
        for (const char c : text) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&apos;"; break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
                    out += c;
            }
        }
    }

private:
    void indent() { out_.append(depth_, '\t'); }

    std::string out_;
    std::size_t depth_ = 0;
};

// A parameter value: whole numbers without a fraction, else the shortest
// decimal that reads back.
std::string param_text(double v) {
    const double nearest = std::round(v);
    if (std::isfinite(v) && std::abs(v - nearest) < 1e-9 && std::abs(nearest) < 9.2e18) {
        return std::to_string(static_cast<std::int64_t>(nearest));
    }
    return tavik::json::display_float(v);
}

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

std::int64_t sub_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t diff = 0;
    if (__builtin_sub_overflow(a, b, &diff)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return diff;
}

// ---- the layout --------------------------------------------------------------

struct LaidOutClip {
    std::string id;
    std::string name;
    std::string asset;
    std::optional<std::string> link;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t in_frame = 0;
    std::int64_t out_frame = 0;
    double fps = 0;
    bool enabled = true;
    bool has_audio = false;
    std::optional<double> scale;
    std::optional<double> rotation;
    std::optional<double> opacity;
    std::optional<double> volume;
    std::optional<ast::TransitionNode> transition;
    // A colour matte, written as a colour generator: its red, green, blue
    // and alpha.
    std::optional<std::array<int, 4>> matte;
    // The document's own id and link of the clip, by which a video clip
    // finds the audio clip that already carries its sound.
    std::optional<std::string> doc_id;
    std::optional<std::string> doc_link;
    // The clip items of the document's own link group, this one included,
    // each with whether it sits on an audio track; empty when it has none.
    std::vector<std::pair<std::string, bool>> group;
};

struct LaidOutTrack {
    std::string name;  // empty for a track the export made
    std::vector<LaidOutClip> clips;
    bool is_audio = false;
    std::optional<bool> enabled;
    std::optional<bool> locked;
};

struct ExportContext {
    std::vector<std::string> written_file_ids;
    std::map<std::string, const AssetBlock*, std::less<>> assets;
    std::map<std::string, std::string, std::less<>> file_ids;
    ImportReport report;
    double fps = 30.0;
    std::uint32_t next_clip = 1;

    std::string next_clip_id() { return "clipitem-" + std::to_string(next_clip++); }
    void write_track(XmlWriter& w, const LaidOutTrack& track, XmemlRate seq_rate, std::uint32_t sample_rate,
                     bool audio);
    void write_file(XmlWriter& w, const LaidOutClip& clip, XmemlRate clip_rate, std::uint32_t sample_rate);
};

struct Layout {
    double fps = 30.0;
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::uint32_t sample_rate = 48000;
    std::vector<LaidOutTrack> video;
    std::vector<LaidOutTrack> audio;
    std::vector<const ast::MarkerNode*> markers;
    std::int64_t duration = 0;
};

// The rate frames are counted in at `fps` as the file will state it: an
// NTSC rate (29.97, 23.976, 30000/1001 …) is written as its timebase with
// the NTSC flag, which every reader takes as exactly timebase × 1000/1001.
double counting_fps(double fps) {
    const XmemlRate rate = rate_from_fps(fps);
    return rate.ntsc ? xmeml_fps(rate.timebase, true) : fps;
}

// "#RGB", "#RRGGBB" or "#RRGGBBAA" (either case) as red, green, blue, alpha.
std::optional<std::array<int, 4>> parse_colour(std::string_view text) {
    if (!text.starts_with('#')) return std::nullopt;
    text.remove_prefix(1);
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (const char c : text) {
        if (digit(c) < 0) return std::nullopt;
    }
    if (text.size() == 3) {
        return std::array<int, 4>{digit(text[0]) * 17, digit(text[1]) * 17, digit(text[2]) * 17, 255};
    }
    if (text.size() != 6 && text.size() != 8) return std::nullopt;
    std::array<int, 4> out{0, 0, 0, 255};
    for (std::size_t i = 0; i < text.size() / 2; ++i) out[i] = digit(text[2 * i]) * 16 + digit(text[2 * i + 1]);
    return out;
}

template <class T>
const T* first_value(const ast::AnimatableValue<T>& v) {
    if (const T* s = v.static_value()) return s;
    const auto& keys = v.track()->keyframes;
    return keys.empty() ? nullptr : &keys.front().value;
}

// Basic Motion and opacity, the picture settings the format carries.
void lay_out_picture(ExportContext& ctx, const ast::ClipNode& clip, std::string_view ref, LaidOutClip& c) {
    if (clip.spatial && clip.spatial->scale) {
        const auto& scale = *clip.spatial->scale;
        using Unit = ast::DimensionValue::Unit;
        if (const ast::Scale* fixed = scale.static_value()) {
            if (fixed->width.unit == Unit::Percent && fixed->height.unit == Unit::Percent) {
                c.scale = fixed->width.value;
                if (std::abs(fixed->width.value - fixed->height.value) > std::numeric_limits<double>::epsilon()) {
                    ctx.report.warnings.push_back(clip_message(
                        ref, "non-uniform scale exported as uniform " + tavik::json::display_float(fixed->width.value) +
                                 "%"));
                }
            } else {
                ctx.report.warnings.push_back(
                    clip_message(ref, "pixel-based scale not exported (xmeml Basic Motion is percent-based)"));
            }
        } else {
            const auto& keys = scale.track()->keyframes;
            if (!keys.empty() && keys.front().value.width.unit == Unit::Percent) {
                c.scale = keys.front().value.width.value;
            }
            ctx.report.warnings.push_back(clip_message(ref, "scale keyframes flattened to first value"));
        }
    }
    if (clip.spatial && clip.spatial->rotation) {
        const auto& rotation = *clip.spatial->rotation;
        if (const double* v = first_value(rotation)) c.rotation = *v;
        if (!rotation.is_static()) {
            ctx.report.warnings.push_back(clip_message(ref, "rotation keyframes flattened to first value"));
        }
    }
    if (clip.opacity) {
        if (const double* v = first_value(*clip.opacity)) c.opacity = *v * 100.0;
        if (!clip.opacity->is_static()) {
            ctx.report.warnings.push_back(clip_message(ref, "opacity keyframes flattened to first value"));
        }
    }
}

// A colour matte has no source: its extent is its length from `in` 0.
void lay_out_matte(ExportContext& ctx, const ast::ClipNode& clip, LaidOutTrack& track, std::int64_t& cursor,
                   bool& decided, std::string_view label) {
    if (decided && track.is_audio) {
        ctx.report.dropped.push_back(track_message(label, "colour matte on an audio track dropped"));
        return;
    }
    LaidOutClip c;
    c.fps = ctx.fps;
    c.start = clip.timeline_in ? frames_at(*clip.timeline_in, ctx.fps) : cursor;
    c.out_frame = clip.out ? frames_between(ast::Time{}, clip.out->time, ctx.fps) : 0;
    c.end = add_saturating(c.start, c.out_frame);
    c.id = ctx.next_clip_id();
    c.name = "Color";
    c.enabled = clip.enabled.value_or(true);
    c.transition = clip.transition;
    c.matte = parse_colour(*clip.background);
    if (!c.matte) {
        ctx.report.warnings.push_back(matte_colour_not_understood(*clip.background));
        c.matte = std::array<int, 4>{0, 0, 0, 255};
    }
    lay_out_picture(ctx, clip, c.name, c);
    if (!decided) {
        track.is_audio = false;
        decided = true;
    }
    cursor = c.end;
    track.clips.push_back(std::move(c));
}

void lay_out_clip(ExportContext& ctx, const ast::ClipNode& clip, LaidOutTrack& track, std::int64_t& cursor,
                  bool& decided, std::string_view label) {
    if (clip.asset.empty()) {
        // No asset: a colour matte when it has a colour, else an adjustment
        // layer.
        if (clip.background) {
            lay_out_matte(ctx, clip, track, cursor, decided, label);
        } else {
            ctx.report.dropped.push_back(adjustment_layer_dropped(label));
        }
        return;
    }
    const std::string& ref = clip.asset;
    const auto found = ctx.assets.find(ref);
    if (found == ctx.assets.end()) {
        ctx.report.dropped.push_back(clip_message(ref, "unknown asset reference; dropped"));
        return;
    }
    const AssetBlock& asset = *found->second;
    const double s = asset.fps ? counting_fps(*asset.fps) : ctx.fps;

    LaidOutClip c;
    c.fps = s;
    c.in_frame = clip.in ? frames_at(*clip.in, s) : 0;
    if (clip.out) {
        c.out_frame = frames_at(*clip.out, s);
    } else if (asset.duration) {
        c.out_frame = frames_at(*asset.duration, s);
    } else {
        c.out_frame = c.in_frame;
    }
    // The extent in sequence frames, from the exact times and rounded once.
    const std::int64_t length = clip.in && clip.out
                                    ? frames_between(clip.in->time, clip.out->time, ctx.fps)
                                    : convert_frames(sub_saturating(c.out_frame, c.in_frame), s, ctx.fps);
    c.start = clip.timeline_in ? frames_at(*clip.timeline_in, ctx.fps) : cursor;
    c.end = add_saturating(c.start, length);

    if (clip.color && !(*clip.color == ast::ColorOps{})) {
        ctx.report.dropped.push_back(clip_message(ref, "color adjustments dropped"));
    }
    if (!clip.effects.empty()) {
        ctx.report.dropped.push_back(clip_message(ref, std::to_string(clip.effects.size()) + " effect(s) dropped"));
    }
    if (!clip.masks.empty()) ctx.report.dropped.push_back(clip_message(ref, "masks dropped"));
    if (clip.speed) {
        ctx.report.warnings.push_back(clip_message(ref, "speed/retime not exported (timeline extent kept at 100%)"));
    }
    if (clip.blend || clip.chroma_key || clip.matte || clip.stabilize || clip.lens_correction) {
        ctx.report.dropped.push_back(clip_message(ref, "blend/keying/matte/stabilize settings dropped"));
    }

    c.id = ctx.next_clip_id();
    // A clip shows its source's name. An id the document's author chose
    // names it too; one the editor generated (a UUID) means nothing to the
    // receiving editor's user.
    if (clip.id && !tavik::utils::Uuid::parse(*clip.id)) {
        c.name = *clip.id;
    } else {
        c.name = asset.description ? *asset.description : asset.name;
    }
    c.doc_id = clip.id;
    c.doc_link = clip.link;
    c.asset = ref;
    c.enabled = clip.enabled.value_or(true);
    c.has_audio = asset.asset_type == ast::AssetType::Video && !(clip.audio && clip.audio->mute);
    c.transition = clip.transition;

    lay_out_picture(ctx, clip, ref, c);
    if (clip.audio && clip.audio->volume) {
        const auto& volume = *clip.audio->volume;
        if (const double* v = first_value(volume)) c.volume = *v;
        if (!volume.is_static()) {
            ctx.report.warnings.push_back(clip_message(ref, "volume keyframes flattened to first value"));
        }
    }

    if (!decided) {
        track.is_audio = asset.asset_type == ast::AssetType::Audio;
        decided = true;
    }
    cursor = c.end;
    track.clips.push_back(std::move(c));
}

Layout lay_out(const ast::TavikFile& file, ExportContext& ctx, const XmemlExportOptions& options) {
    Layout layout;
    if (file.project) {
        layout.fps = file.project->fps.value_or(30.0);
        layout.width = file.project->width.value_or(1920);
        layout.height = file.project->height.value_or(1080);
        layout.sample_rate = file.project->sample_rate.value_or(48000);
    }
    ctx.fps = counting_fps(layout.fps);
    for (const AssetBlock& asset : file.assets) ctx.assets.insert_or_assign(asset.name, &asset);

    if (!file.sequences.empty() || !file.multicams.empty()) {
        ctx.report.warnings.emplace_back("Nested sequence/multicam blocks are not exported to xmeml; only flat tracks are");
    }
    if (!file.captions.empty()) {
        ctx.report.dropped.emplace_back(
            "Caption blocks dropped \u2014 export captions separately (e.g. SRT) and re-attach in Premiere");
    }

    for (std::size_t index = 0; index < file.tracks.size(); ++index) {
        const ast::TrackBlock& block = file.tracks[index];
        const std::string_view label = block.name.empty() ? std::string_view("track") : std::string_view(block.name);
        LaidOutTrack track;
        track.name = block.name;
        track.enabled = block.enabled;
        track.locked = block.locked;
        std::int64_t cursor = 0;
        bool decided = false;
        if (index < options.track_kinds.size()) {
            track.is_audio = options.track_kinds[index] == XmemlTrackKind::Audio;
            decided = true;
        }
        for (const ast::TrackItem& item : block.items) {
            std::visit(
                [&](const auto& node) {
                    using T = std::decay_t<decltype(node)>;
                    if constexpr (std::is_same_v<T, ast::ClipNode>) {
                        lay_out_clip(ctx, node, track, cursor, decided, label);
                    } else if constexpr (std::is_same_v<T, ast::TransitionNode>) {
                        ctx.report.warnings.push_back(
                            track_message(label, "standalone transition skipped (attach it to a clip)"));
                    } else if constexpr (std::is_same_v<T, ast::TextNode>) {
                        ctx.report.dropped.push_back(track_message(label, "text overlay dropped (no xmeml equivalent)"));
                    } else if constexpr (std::is_same_v<T, ast::ShapeNode>) {
                        ctx.report.dropped.push_back(
                            track_message(label, "shape overlay dropped (no xmeml equivalent)"));
                    } else if constexpr (std::is_same_v<T, ast::MarkerNode>) {
                        layout.markers.push_back(&node);
                    } else if constexpr (std::is_same_v<T, ast::GapNode>) {
                        cursor = add_saturating(cursor, frames_at(node.duration, ctx.fps));
                    } else {
                        ctx.report.dropped.push_back(
                            track_message(label, "graphics group dropped (no xmeml equivalent)"));
                    }
                },
                item.item);
        }
        (track.is_audio ? layout.audio : layout.video).push_back(std::move(track));
    }

    // A video clip linked to a clip on an audio track has its sound there
    // already; a partner would play it twice.
    std::set<std::string, std::less<>> heard;
    for (const LaidOutTrack& track : layout.audio) {
        for (const LaidOutClip& clip : track.clips) {
            if (clip.doc_id) heard.insert(*clip.doc_id);
            if (clip.doc_link) heard.insert(*clip.doc_link);
        }
    }
    for (LaidOutTrack& track : layout.video) {
        for (LaidOutClip& clip : track.clips) {
            if ((clip.doc_link && heard.contains(*clip.doc_link)) || (clip.doc_id && heard.contains(*clip.doc_id))) {
                clip.has_audio = false;
            }
        }
    }

    // Partners are numbered after every primary clip, so this runs once all
    // tracks are laid out.
    const std::size_t video_count = layout.video.size();
    for (std::size_t t = 0; t < video_count; ++t) {
        LaidOutTrack partners;
        partners.is_audio = true;
        partners.enabled = layout.video[t].enabled;
        partners.locked = layout.video[t].locked;
        for (LaidOutClip& clip : layout.video[t].clips) {
            if (!clip.has_audio) continue;
            LaidOutClip partner;
            partner.id = ctx.next_clip_id();
            partner.link = clip.id;
            clip.link = partner.id;
            partner.name = clip.name;
            partner.asset = clip.asset;
            partner.start = clip.start;
            partner.end = clip.end;
            partner.in_frame = clip.in_frame;
            partner.out_frame = clip.out_frame;
            partner.fps = clip.fps;
            partner.enabled = clip.enabled;
            partner.volume = clip.volume;
            clip.volume.reset();
            partners.clips.push_back(std::move(partner));
        }
        if (!partners.clips.empty()) layout.audio.push_back(std::move(partners));
    }

    // Clips the document links (a picture and its sound on an audio track)
    // stay linked: each lists every clip item of its group. A group is the
    // clips that name one link, with the clip that link names.
    std::map<std::string, std::vector<std::pair<std::string, bool>>, std::less<>> groups;
    const auto each_clip = [&](auto&& f) {
        for (LaidOutTrack& track : layout.video) {
            for (LaidOutClip& clip : track.clips) f(clip, false);
        }
        for (LaidOutTrack& track : layout.audio) {
            for (LaidOutClip& clip : track.clips) f(clip, true);
        }
    };
    each_clip([&](LaidOutClip& clip, bool audio) {
        if (clip.doc_link) groups[*clip.doc_link].emplace_back(clip.id, audio);
    });
    each_clip([&](LaidOutClip& clip, bool audio) {
        if (!clip.doc_id || clip.doc_link == clip.doc_id) return;
        if (const auto found = groups.find(*clip.doc_id); found != groups.end()) {
            found->second.emplace_back(clip.id, audio);
        }
    });
    each_clip([&](LaidOutClip& clip, bool) {
        if (clip.link || !clip.doc_link) return;
        const auto& members = groups[*clip.doc_link];
        if (members.size() > 1) clip.group = members;
    });

    for (const auto* list : {&layout.video, &layout.audio}) {
        for (const LaidOutTrack& track : *list) {
            for (const LaidOutClip& clip : track.clips) layout.duration = std::max(layout.duration, clip.end);
        }
    }
    return layout;
}

// ---- writing -----------------------------------------------------------------

void write_rate(XmlWriter& w, XmemlRate rate) {
    w.open("rate");
    w.leaf("timebase", std::to_string(rate.timebase));
    w.leaf("ntsc", rate.ntsc ? "TRUE" : "FALSE");
    w.close("rate");
}

void write_file_video_chars(XmlWriter& w, XmemlRate rate, const AssetBlock& asset) {
    w.open("samplecharacteristics");
    write_rate(w, rate);
    if (asset.width) w.leaf("width", std::to_string(*asset.width));
    if (asset.height) w.leaf("height", std::to_string(*asset.height));
    w.close("samplecharacteristics");
}

void write_audio_chars(XmlWriter& w, std::uint32_t sample_rate) {
    w.open("samplecharacteristics");
    w.leaf("depth", "16");
    w.leaf("samplerate", std::to_string(sample_rate));
    w.close("samplecharacteristics");
}

void write_parameter(XmlWriter& w, std::string_view id, std::string_view name, double value) {
    w.open("parameter");
    w.leaf("parameterid", id);
    w.leaf("name", name);
    w.leaf("value", param_text(value));
    w.close("parameter");
}

void open_filter_effect(XmlWriter& w, std::string_view name, std::string_view id, std::string_view category,
                        std::string_view type, std::string_view media) {
    w.open("filter");
    w.open("effect");
    w.leaf("name", name);
    w.leaf("effectid", id);
    w.leaf("effectcategory", category);
    w.leaf("effecttype", type);
    w.leaf("mediatype", media);
}

void close_filter_effect(XmlWriter& w) {
    w.close("effect");
    w.close("filter");
}

void write_video_filters(XmlWriter& w, const LaidOutClip& c) {
    if (c.scale || c.rotation) {
        open_filter_effect(w, "Basic Motion", "basic", "motion", "motion", "video");
        if (c.scale) write_parameter(w, "scale", "Scale", *c.scale);
        if (c.rotation) write_parameter(w, "rotation", "Rotation", *c.rotation);
        close_filter_effect(w);
    }
    if (c.opacity) {
        open_filter_effect(w, "Opacity", "opacity", "motion", "motion", "video");
        write_parameter(w, "opacity", "opacity", *c.opacity);
        close_filter_effect(w);
    }
}

// A colour matte as the format's colour generator: no file, its colour in
// the generator's fill colour parameter.
void write_generator(XmlWriter& w, const LaidOutClip& c, XmemlRate seq_rate) {
    w.open("generatoritem id=\"" + c.id + "\"");
    w.leaf("name", c.name);
    w.leaf("enabled", c.enabled ? "TRUE" : "FALSE");
    w.leaf_i64("duration", c.out_frame);
    write_rate(w, seq_rate);
    w.leaf_i64("start", c.start);
    w.leaf_i64("end", c.end);
    w.leaf_i64("in", 0);
    w.leaf_i64("out", c.out_frame);
    w.open("effect");
    w.leaf("name", "Color");
    w.leaf("effectid", "Color");
    w.leaf("effectcategory", "Matte");
    w.leaf("effecttype", "generator");
    w.leaf("mediatype", "video");
    w.open("parameter");
    w.leaf("parameterid", "fillcolor");
    w.leaf("name", "Color");
    w.open("value");
    const std::array<int, 4>& rgba = *c.matte;
    w.leaf("alpha", std::to_string(rgba[3]));
    w.leaf("red", std::to_string(rgba[0]));
    w.leaf("green", std::to_string(rgba[1]));
    w.leaf("blue", std::to_string(rgba[2]));
    w.close("value");
    w.close("parameter");
    w.close("effect");
    write_video_filters(w, c);
    w.close("generatoritem");
}

void ExportContext::write_file(XmlWriter& w, const LaidOutClip& clip, XmemlRate clip_rate, std::uint32_t sample_rate) {
    auto id_it = file_ids.find(clip.asset);
    if (id_it == file_ids.end()) {
        id_it = file_ids.emplace(clip.asset, "file-" + std::to_string(file_ids.size() + 1)).first;
    }
    const std::string& id = id_it->second;
    if (std::find(written_file_ids.begin(), written_file_ids.end(), id) != written_file_ids.end()) {
        w.raw("<file id=\"" + id + "\"/>");
        return;
    }
    written_file_ids.push_back(id);
    w.open("file id=\"" + id + "\"");
    if (const auto found = assets.find(clip.asset); found != assets.end()) {
        const AssetBlock& asset = *found->second;
        w.leaf("name", asset.description ? *asset.description : asset.name);
        w.leaf("pathurl", path_to_pathurl(asset.file));
        write_rate(w, clip_rate);
        if (asset.duration) w.leaf_i64("duration", frames_at(*asset.duration, clip.fps));
        w.open("media");
        const bool video = asset.asset_type != ast::AssetType::Audio;
        const bool audio = asset.asset_type != ast::AssetType::Image;
        if (video) {
            w.open("video");
            write_file_video_chars(w, clip_rate, asset);
            w.close("video");
        }
        if (audio) {
            w.open("audio");
            write_audio_chars(w, sample_rate);
            w.close("audio");
        }
        w.close("media");
    }
    w.close("file");
}

std::string_view transition_effect(ExportContext& ctx, ast::TransitionType type) {
    using T = ast::TransitionType;
    switch (type) {
        case T::Fade:
        case T::Dissolve: return "Cross Dissolve";
        case T::Wipe: return "Wipe";
        case T::DipToBlack: return "Dip to Black";
        case T::DipToWhite: return "Dip to White";
        default: break;
    }
    ctx.report.warnings.push_back("Transition " + std::string(ast::name(type)) +
                                  " has no Premiere equivalent; exported as Cross Dissolve");
    return "Cross Dissolve";
}

void write_transition(ExportContext& ctx, XmlWriter& w, const LaidOutClip& clip, XmemlRate seq_rate) {
    const ast::TransitionNode& t = *clip.transition;
    const std::int64_t n = std::max<std::int64_t>(frames_at(t.duration, ctx.fps), 1);
    const std::int64_t e = clip.end;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string_view alignment;
    switch (t.align) {
        case ast::TransitionAlign::Start:
            start = e;
            end = add_saturating(e, n);
            alignment = "start";
            break;
        case ast::TransitionAlign::End:
            start = sub_saturating(e, n);
            end = e;
            alignment = "end";
            break;
        case ast::TransitionAlign::Center:
            start = sub_saturating(e, n / 2);
            end = add_saturating(start, n);
            alignment = "center";
            break;
    }
    const std::string_view effect = transition_effect(ctx, t.transition_type);
    w.open("transitionitem");
    write_rate(w, seq_rate);
    w.leaf_i64("start", std::max<std::int64_t>(start, 0));
    w.leaf_i64("end", end);
    w.leaf("alignment", alignment);
    w.open("effect");
    w.leaf("name", effect);
    w.leaf("effectid", effect);
    w.leaf("effectcategory", "Dissolve");
    w.leaf("effecttype", "transition");
    w.leaf("mediatype", "video");
    if (effect == "Wipe") {
        w.leaf("wipecode", "0");
        w.leaf("wipeaccuracy", "100");
    }
    w.leaf("startratio", "0");
    w.leaf("endratio", "1");
    w.leaf("reverse", "FALSE");
    w.close("effect");
    w.close("transitionitem");
}

void ExportContext::write_track(XmlWriter& w, const LaidOutTrack& track, XmemlRate seq_rate,
                                std::uint32_t sample_rate, bool audio) {
    // Premiere's attribute for a track's own name; without it a reader
    // numbers the tracks.
    if (track.name.empty()) {
        w.open("track");
    } else {
        std::string tag = "track MZ.TrackName=\"";
        XmlWriter::append_attribute(tag, track.name);
        tag += '"';
        w.open(tag);
    }
    for (const LaidOutClip& c : track.clips) {
        if (c.matte) {
            write_generator(w, c, seq_rate);
            if (c.transition) write_transition(*this, w, c, seq_rate);
            continue;
        }
        const XmemlRate clip_rate = rate_from_fps(c.fps);
        w.open(audio ? "clipitem id=\"" + c.id + "\" premiereChannelType=\"stereo\"" : "clipitem id=\"" + c.id + "\"");
        w.leaf("name", c.name);
        w.leaf("enabled", c.enabled ? "TRUE" : "FALSE");
        w.leaf_i64("duration", sub_saturating(c.out_frame, c.in_frame));
        write_rate(w, clip_rate);
        w.leaf_i64("start", c.start);
        w.leaf_i64("end", c.end);
        w.leaf_i64("in", c.in_frame);
        w.leaf_i64("out", c.out_frame);
        write_file(w, c, clip_rate, sample_rate);
        if (audio) {
            w.open("sourcetrack");
            w.leaf("mediatype", "audio");
            w.leaf("trackindex", "1");
            w.close("sourcetrack");
        }
        if (c.link) {
            w.open("link");
            w.leaf("linkclipref", c.id);
            w.leaf("mediatype", audio ? "audio" : "video");
            w.close("link");
            w.open("link");
            w.leaf("linkclipref", *c.link);
            w.leaf("mediatype", audio ? "video" : "audio");
            w.close("link");
        } else {
            for (const auto& [member, member_audio] : c.group) {
                w.open("link");
                w.leaf("linkclipref", member);
                w.leaf("mediatype", member_audio ? "audio" : "video");
                w.close("link");
            }
        }
        if (audio) {
            if (c.volume) {
                open_filter_effect(w, "Audio Levels", "audiolevels", "audiolevels", "audiolevels", "audio");
                write_parameter(w, "level", "Level", *c.volume);
                close_filter_effect(w);
            }
        } else {
            write_video_filters(w, c);
        }
        w.close("clipitem");
        if (c.transition) write_transition(*this, w, c, seq_rate);
    }
    w.leaf("enabled", track.enabled == false ? "FALSE" : "TRUE");
    w.leaf("locked", track.locked == true ? "TRUE" : "FALSE");
    w.close("track");
}

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    XmlWriter::append_escaped(out, text);
    return out;
}

std::string path_to_pathurl(std::string_view path) {
    constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '/' || c == '_' || c == '~';
        if (plain) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    if (!encoded.empty() && encoded.front() == '/') return "file://localhost" + encoded;
    return "file://localhost/" + encoded;
}

XmemlRate rate_from_fps(double fps) {
    const double n = std::round(fps);
    const bool ntsc = std::abs(n * 1000.0 / 1001.0 - fps) < 0.01;
    return {tavik::utils::truncate_saturating<std::uint32_t>(ntsc ? n : std::max(n, 1.0)), ntsc};
}

std::expected<XmemlExport, error::TavikError> export_xmeml(const ast::TavikFile& file,
                                                           std::string_view sequence_name) {
    return export_xmeml(file, sequence_name, XmemlExportOptions{});
}

std::expected<XmemlExport, error::TavikError> export_xmeml(const ast::TavikFile& file,
                                                           std::string_view sequence_name,
                                                           const XmemlExportOptions& options) {
    ExportContext ctx;
    const Layout layout = lay_out(file, ctx, options);
    const XmemlRate rate = rate_from_fps(layout.fps);

    XmlWriter w;
    w.open("xmeml version=\"4\"");
    w.open("sequence id=\"sequence-1\"");
    w.leaf("name", sequence_name);
    w.leaf_i64("duration", layout.duration);
    write_rate(w, rate);
    w.open("media");
    w.open("video");
    w.open("format");
    w.open("samplecharacteristics");
    write_rate(w, rate);
    w.leaf("width", std::to_string(layout.width));
    w.leaf("height", std::to_string(layout.height));
    w.leaf("pixelaspectratio", "square");
    w.close("samplecharacteristics");
    w.close("format");
    for (const LaidOutTrack& track : layout.video) ctx.write_track(w, track, rate, layout.sample_rate, false);
    w.close("video");
    w.open("audio");
    w.open("format");
    write_audio_chars(w, layout.sample_rate);
    w.close("format");
    for (const LaidOutTrack& track : layout.audio) ctx.write_track(w, track, rate, layout.sample_rate, true);
    w.close("audio");
    w.close("media");
    w.open("timecode");
    write_rate(w, rate);
    w.leaf("string", "00:00:00:00");
    w.leaf("frame", "0");
    w.leaf("displayformat", rate.ntsc ? "DF" : "NDF");
    w.close("timecode");
    for (const ast::MarkerNode* marker : layout.markers) {
        w.open("marker");
        w.leaf("comment", marker->notes ? std::string_view(*marker->notes) : std::string_view());
        w.leaf("name", marker->label);
        w.leaf_i64("in", frames_at(marker->at, ctx.fps));
        w.leaf_i64("out", marker->end ? frames_at(*marker->end, ctx.fps) : -1);
        w.close("marker");
    }
    w.close("sequence");
    w.close("xmeml");
    return XmemlExport{w.take(), std::move(ctx.report)};
}

}  // namespace taviklang::interchange::xmeml
