#include "taviklang/interchange/xmeml/import.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include <pugixml.hpp>

#include "taviklang/interchange/ident.hpp"
#include "taviklang/interchange/xmeml/frames.hpp"
#include "taviklang/interchange/xmeml/messages.hpp"
#include "utils/exact_fraction.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace taviklang::interchange::xmeml {

namespace {

using pugi::xml_node;

// ---- reading elements ----------------------------------------------------------

std::string_view local_name(xml_node node) {
    const std::string_view name = node.name();
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is(xml_node node, std::string_view name) { return node.type() == pugi::node_element && local_name(node) == name; }

xml_node child(xml_node e, std::string_view name) {
    if (!e) return {};
    for (xml_node c = e.first_child(); c; c = c.next_sibling()) {
        if (is(c, name)) return c;
    }
    return {};
}

template <class F>
void each_child(xml_node e, std::string_view name, F&& f) {
    if (!e) return;
    for (xml_node c = e.first_child(); c; c = c.next_sibling()) {
        if (is(c, name)) f(c);
    }
}

std::optional<std::string_view> text_of(xml_node e) {
    if (!e) return std::nullopt;
    const xml_node first = e.first_child();
    if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) return std::nullopt;
    return std::string_view(first.value());
}

std::optional<std::string_view> child_text(xml_node e, std::string_view name) { return text_of(child(e, name)); }

std::optional<std::int64_t> parse_i64(std::string_view text) {
    text = tavik::utils::trim_ascii_space(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// A finite real; infinities and NaN count as no number, so no tree holds one.
std::optional<double> parse_real(std::string_view text) {
    text = tavik::utils::trim_ascii_space(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> child_i64(xml_node e, std::string_view name) {
    const auto text = child_text(e, name);
    return text ? parse_i64(*text) : std::nullopt;
}

std::optional<bool> child_bool(xml_node e, std::string_view name) {
    const auto text = child_text(e, name);
    if (!text) return std::nullopt;
    return tavik::utils::ascii_lower(tavik::utils::trim_ascii_space(*text)) == "true";
}

xml_node param(xml_node effect, std::string_view id) {
    for (xml_node p = effect.first_child(); p; p = p.next_sibling()) {
        if (is(p, "parameter") && child_text(p, "parameterid") == id) return p;
    }
    return {};
}

std::optional<double> param_value(xml_node effect, std::string_view id) {
    const xml_node p = param(effect, id);
    if (!p) return std::nullopt;
    const auto text = child_text(p, "value");
    return text ? parse_real(*text) : std::nullopt;
}

std::optional<double> rate_of(xml_node e) {
    const xml_node rate = child(e, "rate");
    const auto text = child_text(rate, "timebase");
    if (!text) return std::nullopt;
    const auto timebase = parse_real(*text);
    if (!timebase) return std::nullopt;
    // The NTSC rate as the exact 1000/1001 of the timebase: the frame
    // conversions recognise it and count without drift.
    return xmeml_fps(*timebase, child_bool(rate, "ntsc") == true);
}

// Any `keyframe` element below `e`, walked without recursion so that deep
// nesting cannot exhaust the stack.
bool has_keyframe_below(xml_node e) {
    for (xml_node n = e.first_child(); n;) {
        if (is(n, "keyframe")) return true;
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && n != e && !n.next_sibling()) n = n.parent();
        if (!n || n == e) break;
        n = n.next_sibling();
    }
    return false;
}

std::string quoted(std::string_view text) { return quoted_text(text); }

// Colour generators as the format's writers name them.
bool is_colour_generator(xml_node effect) {
    const std::string id = tavik::utils::ascii_lower(child_text(effect, "effectid").value_or(""));
    if (id == "color" || id == "colour" || id == "color matte" || id == "colormatte") return true;
    const std::string category = tavik::utils::ascii_lower(child_text(effect, "effectcategory").value_or(""));
    return category == "matte" && id.find("color") != std::string::npos;
}

struct Rgba {
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 255;
};

// A colour component, 0 to 255, rounded and clamped.
std::optional<int> component(xml_node value, std::string_view name) {
    const auto text = child_text(value, name);
    if (!text) return std::nullopt;
    const auto v = parse_real(*text);
    if (!v) return std::nullopt;
    return static_cast<int>(std::lround(std::clamp(*v, 0.0, 255.0)));
}

// The fill colour of a colour generator: the parameter "fillcolor" (or
// "color"), else the first parameter whose value has red, green and blue.
std::optional<Rgba> matte_colour(xml_node effect) {
    const auto read = [](xml_node p) -> std::optional<Rgba> {
        const xml_node value = child(p, "value");
        const auto r = component(value, "red");
        const auto g = component(value, "green");
        const auto b = component(value, "blue");
        if (!r || !g || !b) return std::nullopt;
        return Rgba{*r, *g, *b, component(value, "alpha").value_or(255)};
    };
    for (const std::string_view id : {"fillcolor", "color"}) {
        if (const xml_node p = param(effect, id)) {
            if (auto rgba = read(p)) return rgba;
        }
    }
    for (xml_node p = effect.first_child(); p; p = p.next_sibling()) {
        if (!is(p, "parameter")) continue;
        if (auto rgba = read(p)) return rgba;
    }
    return std::nullopt;
}

std::string hex_colour(const Rgba& c) {
    constexpr char digits[] = "0123456789abcdef";
    std::string out = "#";
    for (const int v : {c.red, c.green, c.blue}) {
        out += digits[v >> 4];
        out += digits[v & 0xF];
    }
    return out;
}

bool image_extension(std::string_view path) {
    const std::string lower = tavik::utils::ascii_lower(path);
    for (const std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".heic"}) {
        if (lower.ends_with(ext)) return true;
    }
    return false;
}

std::int64_t transition_cut_point(xml_node t) {
    const std::int64_t s = child_i64(t, "start").value_or(0);
    const std::int64_t e = child_i64(t, "end").value_or(s);
    const auto alignment = child_text(t, "alignment");
    if (alignment == "start" || alignment == "start-black") return s;
    if (alignment == "end" || alignment == "end-black") return e;
    // Halved in 128 bits: s + e may not fit 64.
    return static_cast<std::int64_t>((static_cast<tavik::utils::exact_fraction::Int128>(s) + e) / 2);
}

ast::MarkerNode import_marker(xml_node marker, double rate) {
    ast::MarkerNode m;
    const std::int64_t in = child_i64(marker, "in").value_or(0);
    m.at = frames_to_duration(in, rate);
    if (const auto out = child_i64(marker, "out"); out && *out > in && *out > 0) m.end = frames_to_duration(*out, rate);
    m.label = std::string(child_text(marker, "name").value_or(""));
    if (const auto comment = child_text(marker, "comment")) m.notes = std::string(*comment);
    m.marker_type = ast::MarkerType::Comment;
    return m;
}

struct SequenceContext {
    std::vector<ast::AssetBlock> assets;
    std::map<std::string, std::string, std::less<>> file_id_assets;
    std::map<std::string, std::string, std::less<>> path_assets;
    ImportReport& report;
    double fps = 30.0;

    struct Span {
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::int64_t offset = 0;  // added to the in point after a transition
    };

    ast::TrackBlock import_track(xml_node track, bool audio, std::size_t index);
    Span item_span(xml_node item, xml_node previous, xml_node next, std::string_view name);
    std::optional<ast::ClipNode> import_clip(xml_node clipitem, xml_node previous, xml_node next, bool audio);
    std::optional<ast::ClipNode> import_generator(xml_node item, xml_node previous, xml_node next, bool audio);
    void warn_clip_markers(xml_node item, std::string_view name);
    // The asset name of the clip's file, or nothing when the clip is dropped.
    std::optional<std::string> resolve_file(xml_node file, std::string_view clip_name, bool audio);
    void warn_keyframed_params(xml_node effect, std::string_view clip_name, std::string_view label);
    void apply_transition(ast::ClipNode& clip, xml_node t);
    void apply_filters(ast::ClipNode& clip, xml_node clipitem, std::string_view clip_name);

    bool asset_named(std::string_view name) const {
        return std::any_of(assets.begin(), assets.end(), [&](const ast::AssetBlock& a) { return a.name == name; });
    }
};

std::optional<std::string> SequenceContext::resolve_file(xml_node file, std::string_view clip_name, bool audio) {
    // A file without an id cannot be named again by a later clip; it is
    // found by its path alone, never by the empty id.
    const pugi::xml_attribute id_attr = file.attribute("id");
    const std::string id = id_attr ? id_attr.value() : "";
    if (id_attr) {
        if (const auto found = file_id_assets.find(id); found != file_id_assets.end()) return found->second;
    }
    const auto url = child_text(file, "pathurl");
    if (!url) {
        if (const auto source = child_text(file, "mediaSource")) {
            report.dropped.push_back(
                clip_message(clip_name, "Premiere generator " + quoted(*source) + " dropped (no Tavik equivalent)"));
        } else {
            report.dropped.push_back(
                clip_message(clip_name, "file " + quoted(id) + " has no pathurl (offline media?); clip dropped"));
        }
        return std::nullopt;
    }
    std::string path = pathurl_to_path(*url);
    if (const auto found = path_assets.find(path); found != path_assets.end()) {
        if (id_attr) file_id_assets.emplace(id, found->second);
        return found->second;
    }

    const std::string display(child_text(file, "name").value_or(clip_name));
    std::string ident = sanitize_ident(display);
    if (asset_named(ident)) {
        // Numbered by the asset count; should that name be taken too, the
        // count goes on, since two assets of one name would mix up their
        // clips' media.
        const std::string base = ident;
        std::size_t n = assets.size() + 1;
        do {
            ident = base + "_" + std::to_string(n++);
        } while (asset_named(ident));
    }

    ast::AssetBlock asset;
    asset.name = ident;
    const xml_node media = child(file, "media");
    if (media) {
        if (child(media, "video")) {
            asset.asset_type = image_extension(path) ? ast::AssetType::Image : ast::AssetType::Video;
        } else if (child(media, "audio") || audio) {
            asset.asset_type = ast::AssetType::Audio;
        } else {
            asset.asset_type = image_extension(path) ? ast::AssetType::Image : ast::AssetType::Video;
        }
    } else if (audio) {
        asset.asset_type = ast::AssetType::Audio;
    } else {
        asset.asset_type = image_extension(path) ? ast::AssetType::Image : ast::AssetType::Video;
    }
    const std::optional<double> file_rate = rate_of(file);
    if (const auto frames = child_i64(file, "duration")) {
        asset.duration = frames_to_duration(*frames, file_rate.value_or(fps));
    }
    asset.fps = file_rate;
    asset.description = display;
    asset.file = path;
    if (id_attr) file_id_assets.emplace(id, ident);
    path_assets.emplace(std::move(path), ident);
    assets.push_back(std::move(asset));
    return ident;
}

void SequenceContext::warn_keyframed_params(xml_node effect, std::string_view clip_name, std::string_view label) {
    if (has_keyframe_below(effect)) {
        report.warnings.push_back(clip_message(clip_name, std::string(label) + " keyframes flattened to a static value"));
    }
}

void SequenceContext::apply_transition(ast::ClipNode& clip, xml_node t) {
    ast::TransitionNode node;
    const std::string_view id = child_text(child(t, "effect"), "effectid").value_or("Cross Dissolve");
    const std::string lower = tavik::utils::ascii_lower(id);
    using T = ast::TransitionType;
    if (id == "Cross Dissolve" || id == "Dissolve" || id == "cross") {
        node.transition_type = T::Dissolve;
    } else if (id == "Dip to Black" || id == "Dip to Color Dissolve") {
        node.transition_type = T::DipToBlack;
    } else if (id == "Dip to White") {
        node.transition_type = T::DipToWhite;
    } else if (lower.find("wipe") != std::string::npos) {
        node.transition_type = T::Wipe;
    } else if (lower.find("push") != std::string::npos) {
        node.transition_type = T::Push;
    } else if (lower.find("slide") != std::string::npos) {
        node.transition_type = T::Slide;
    } else {
        node.transition_type = T::Dissolve;
        report.warnings.push_back("Transition " + quoted(id) + " has no TavikLang equivalent; using Dissolve");
    }
    const std::int64_t start = child_i64(t, "start").value_or(0);
    const auto end = child_i64(t, "end");
    std::int64_t frames = 0;
    if (end && __builtin_sub_overflow(*end, start, &frames)) frames = 0;
    node.duration = frames_to_duration(frames, rate_of(t).value_or(fps));
    const auto alignment = child_text(t, "alignment");
    if (alignment == "start" || alignment == "start-black") {
        node.align = ast::TransitionAlign::Start;
    } else if (alignment == "end" || alignment == "end-black") {
        node.align = ast::TransitionAlign::End;
    } else {
        node.align = ast::TransitionAlign::Center;
    }
    clip.transition = node;
}

void SequenceContext::apply_filters(ast::ClipNode& clip, xml_node clipitem, std::string_view clip_name) {
    for (xml_node filter = clipitem.first_child(); filter; filter = filter.next_sibling()) {
        if (!is(filter, "filter")) continue;
        const xml_node effect = child(filter, "effect");
        if (!effect) continue;
        const auto id = child_text(effect, "effectid");
        if (id == "basic") {
            if (const auto scale = param_value(effect, "scale")) {
                if (!clip.spatial) clip.spatial.emplace();
                clip.spatial->scale = ast::AnimatableValue<ast::Scale>::fixed(
                    ast::Scale{ast::DimensionValue::percent(*scale), ast::DimensionValue::percent(*scale)});
            }
            if (const auto rotation = param_value(effect, "rotation"); rotation && *rotation != 0) {
                if (!clip.spatial) clip.spatial.emplace();
                clip.spatial->rotation = ast::AnimatableValue<double>::fixed(*rotation);
            }
            if (param(effect, "center")) {
                report.warnings.push_back(clip_message(clip_name, "Basic Motion center offset not imported"));
            }
            warn_keyframed_params(effect, clip_name, "Basic Motion");
        } else if (id == "opacity") {
            if (const auto opacity = param_value(effect, "opacity")) {
                clip.opacity = ast::AnimatableValue<double>::fixed(*opacity / 100.0);
            }
            warn_keyframed_params(effect, clip_name, "Opacity");
        } else if (id == "audiolevels") {
            if (const auto level = param_value(effect, "level")) {
                if (!clip.audio) clip.audio.emplace();
                clip.audio->volume = ast::AnimatableValue<double>::fixed(*level);
            }
            warn_keyframed_params(effect, clip_name, "Audio Levels");
        } else {
            const std::string_view display = child_text(effect, "name").value_or(id.value_or(""));
            report.dropped.push_back(
                clip_message(clip_name, "filter " + quoted(display) + " dropped (no TavikLang mapping)"));
        }
    }
}

SequenceContext::Span SequenceContext::item_span(xml_node item, xml_node previous, xml_node next,
                                                std::string_view name) {
    Span span;
    span.start = child_i64(item, "start").value_or(0);
    if (span.start == -1) {
        if (previous) {
            span.start = transition_cut_point(previous);
            if (const auto t_start = child_i64(previous, "start")) {
                if (__builtin_sub_overflow(span.start, *t_start, &span.offset)) span.offset = 0;
            }
        } else {
            report.warnings.push_back(clip_message(name, "start=-1 without a preceding transition; assuming 0"));
            span.start = 0;
        }
    }
    if (const auto e = child_i64(item, "end"); e && *e != -1) {
        span.end = *e;
    } else if (next) {
        span.end = transition_cut_point(next);
    } else if (__builtin_add_overflow(span.start, child_i64(item, "duration").value_or(0), &span.end)) {
        span.end = span.start;
    }
    return span;
}

void SequenceContext::warn_clip_markers(xml_node item, std::string_view name) {
    std::size_t markers = 0;
    each_child(item, "marker", [&](xml_node) { ++markers; });
    if (markers > 0) {
        report.warnings.push_back(clip_message(name, std::to_string(markers) +
                                                         " clip-level marker(s) not imported (TavikLang "
                                                         "markers are sequence-level)"));
    }
}

// A colour generator becomes a colour matte clip, which has no source: its
// length is its extent on the timeline.
std::optional<ast::ClipNode> SequenceContext::import_generator(xml_node item, xml_node previous, xml_node next,
                                                               bool audio) {
    const std::string name(child_text(item, "name").value_or("unnamed"));
    const Span span = item_span(item, previous, next, name);
    const xml_node effect = child(item, "effect");
    if (!is_colour_generator(effect)) {
        const std::string_view what =
            child_text(effect, "effectid").value_or(child_text(effect, "name").value_or(name));
        report.dropped.push_back(generator_dropped(name, what));
        return std::nullopt;
    }
    if (audio) {
        report.dropped.push_back(matte_on_audio_track(name));
        return std::nullopt;
    }
    ast::ClipNode clip;
    Rgba colour;
    if (const auto read = matte_colour(effect)) {
        colour = *read;
    } else {
        report.warnings.push_back(matte_colour_unreadable(name));
    }
    clip.background = hex_colour(colour);
    if (colour.alpha < 255) clip.opacity = ast::AnimatableValue<double>::fixed(colour.alpha / 255.0);
    std::int64_t length = 0;
    if (__builtin_sub_overflow(span.end, span.start, &length) || length < 0) length = 0;
    clip.timeline_in = frames_to_duration(span.start, fps);
    clip.in = ast::Duration::from_rational(0, 1);
    clip.out = frames_to_duration(length, fps);
    clip.enabled = child_bool(item, "enabled");
    if (next) apply_transition(clip, next);
    apply_filters(clip, item, name);
    warn_clip_markers(item, name);
    return clip;
}

std::optional<ast::ClipNode> SequenceContext::import_clip(xml_node clipitem, xml_node previous, xml_node next,
                                                          bool audio) {
    const std::string clip_name(child_text(clipitem, "name").value_or("unnamed"));
    if (child(clipitem, "sequence")) {
        report.dropped.push_back(
            clip_message(clip_name, "nested sequence reference dropped (flatten it in Premiere before export)"));
        return std::nullopt;
    }
    const double clip_rate = rate_of(clipitem).value_or(fps);
    const auto [start, end, offset] = item_span(clipitem, previous, next, clip_name);

    const xml_node file = child(clipitem, "file");
    if (!file) {
        report.dropped.push_back(clip_message(clip_name, "no <file> reference (generator/matte?); dropped"));
        return std::nullopt;
    }
    const auto asset_name = resolve_file(file, clip_name, audio);
    if (!asset_name) return std::nullopt;
    const auto asset = std::find_if(assets.begin(), assets.end(),
                                    [&](const ast::AssetBlock& a) { return a.name == *asset_name; });
    const bool image = asset != assets.end() && asset->asset_type == ast::AssetType::Image;
    // A clip of the syntax tree has no name of its own: it shows its asset's.
    if (asset != assets.end() && asset->description && *asset->description != clip_name) {
        report.warnings.push_back(clip_name_not_kept(clip_name, *asset->description));
    }

    std::int64_t in_point = offset;
    if (const auto in = child_i64(clipitem, "in"); in && *in != -1 && !image) {
        if (__builtin_add_overflow(*in, offset, &in_point)) in_point = *in;
    }
    // in point + (end − start), wide so that hostile values cannot wrap.
    const tavik::utils::exact_fraction::Int128 out_wide = static_cast<tavik::utils::exact_fraction::Int128>(in_point) + end - start;
    const std::int64_t out_point = out_wide > INT64_MAX ? INT64_MAX : out_wide < INT64_MIN ? INT64_MIN
                                                                                           : static_cast<std::int64_t>(out_wide);

    ast::ClipNode clip;
    clip.asset = *asset_name;
    clip.timeline_in = frames_to_duration(start, fps);
    clip.in = frames_to_duration(in_point, clip_rate);
    clip.out = frames_to_duration(out_point, clip_rate);
    clip.enabled = child_bool(clipitem, "enabled");

    std::optional<std::string_view> link;
    each_child(clipitem, "link", [&](xml_node l) {
        if (const auto ref = child_text(l, "linkclipref"); ref && (!link || *ref < *link)) link = ref;
    });
    if (link) clip.link = std::string(*link);
    if (next) apply_transition(clip, next);
    if (!audio) {
        clip.audio.emplace();
        clip.audio->mute = true;
    }
    apply_filters(clip, clipitem, clip_name);

    warn_clip_markers(clipitem, clip_name);
    return clip;
}

ast::TrackBlock SequenceContext::import_track(xml_node track, bool audio, std::size_t index) {
    ast::TrackBlock block;
    std::vector<xml_node> items;
    for (xml_node c = track.first_child(); c; c = c.next_sibling()) {
        if (is(c, "clipitem") || is(c, "generatoritem") || is(c, "transitionitem")) items.push_back(c);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (is(items[i], "transitionitem")) continue;
        const xml_node previous = i > 0 && is(items[i - 1], "transitionitem") ? items[i - 1] : xml_node{};
        const xml_node next = i + 1 < items.size() && is(items[i + 1], "transitionitem") ? items[i + 1] : xml_node{};
        auto clip = is(items[i], "clipitem") ? import_clip(items[i], previous, next, audio)
                                             : import_generator(items[i], previous, next, audio);
        if (clip) block.items.push_back(ast::TrackItem{std::move(*clip)});
    }
    block.locked = child_bool(track, "locked");
    block.enabled = child_bool(track, "enabled");
    if (const pugi::xml_attribute name = track.attribute("MZ.TrackName")) {
        block.name = name.value();
    } else {
        block.name = (audio ? "A" : "V") + std::to_string(index + 1);
    }
    return block;
}

XmemlSequence import_sequence(xml_node sequence, ImportReport& report) {
    XmemlSequence out;
    out.name = std::string(child_text(sequence, "name").value_or("Imported Sequence"));
    const double fps = rate_of(sequence).value_or(30.0);
    const xml_node media = child(sequence, "media");
    const xml_node video = child(media, "video");
    const xml_node audio = child(media, "audio");

    ast::ProjectBlock project;
    project.fps = fps;
    const xml_node video_chars = child(child(video, "format"), "samplecharacteristics");
    // The low 32 bits, as the format's readers store them.
    if (const auto w = child_i64(video_chars, "width")) project.width = static_cast<std::uint32_t>(*w);
    if (const auto h = child_i64(video_chars, "height")) project.height = static_cast<std::uint32_t>(*h);
    const xml_node audio_chars = child(child(audio, "format"), "samplecharacteristics");
    if (const auto sr = child_i64(audio_chars, "samplerate")) project.sample_rate = static_cast<std::uint32_t>(*sr);

    SequenceContext ctx{{}, {}, {}, report, fps};
    std::vector<ast::TrackBlock> tracks;
    std::size_t video_index = 0;
    each_child(video, "track", [&](xml_node t) {
        tracks.push_back(ctx.import_track(t, false, video_index++));
        out.track_kinds.push_back(XmemlTrackKind::Video);
    });
    std::size_t audio_index = 0;
    each_child(audio, "track", [&](xml_node t) {
        const pugi::xml_attribute current = t.attribute("currentExplodedTrackIndex");
        const pugi::xml_attribute total = t.attribute("totalExplodedTrackCount");
        const bool first = !current || std::string_view(current.value()) == "0";
        const bool single = !total || std::string_view(total.value()) == "1";
        if (first || single) {
            tracks.push_back(ctx.import_track(t, true, audio_index++));
            out.track_kinds.push_back(XmemlTrackKind::Audio);
        }
    });

    std::vector<ast::MarkerNode> markers;
    each_child(sequence, "marker", [&](xml_node m) { markers.push_back(import_marker(m, fps)); });
    if (!markers.empty()) {
        if (tracks.empty()) {
            report.warnings.push_back("Sequence '" + out.name + "': markers present but no tracks; markers dropped");
        } else {
            for (auto& m : markers) tracks.front().items.push_back(ast::TrackItem{std::move(m)});
        }
    }

    out.file.project = std::move(project);
    out.file.assets = std::move(ctx.assets);
    out.file.tracks = std::move(tracks);
    return out;
}

// Line and column (from 1, in bytes) of a byte offset.
std::string position_text(std::string_view text, std::ptrdiff_t offset) {
    const std::size_t at = std::min(static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0)), text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(at - line_start + 1);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string pathurl_to_path(std::string_view url) {
    if (url.starts_with("file://localhost")) {
        url.remove_prefix(16);
    } else if (url.starts_with("file://")) {
        url.remove_prefix(7);
    }
    std::string bytes;
    bytes.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size()) {
            const int hi = hex_digit(url[i + 1]);
            const int lo = hex_digit(url[i + 2]);
            int value = -1;
            if (hi >= 0 && lo >= 0) {
                value = hi * 16 + lo;
            } else if (url[i + 1] == '+' && lo >= 0) {
                value = lo;
            }
            if (value >= 0) {
                bytes += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        bytes += url[i];
    }
    return tavik::utils::lossy_utf8(bytes);
}

std::expected<XmemlImport, error::TavikError> import_xmeml(std::string_view text) {
    if (text.size() > kMaxXmemlBytes) {
        return std::unexpected(error::TavikError::interchange(
            "xmeml parse error: document of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
            std::to_string(kMaxXmemlBytes) + " bytes"));
    }
    pugi::xml_document doc;
    // Predefined entities and character references only: pugixml expands
    // no declared entity and reads no external resource, so a document type
    // declaration (with or without an internal subset) is skipped inert.
    const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!parsed) {
        return std::unexpected(error::TavikError::interchange(std::string("xmeml parse error: ") +
                                                              parsed.description() + " at " +
                                                              position_text(text, parsed.offset)));
    }
    const xml_node root = doc.document_element();
    if (!root || local_name(root) != "xmeml") {
        return std::unexpected(error::TavikError::interchange("not an xmeml document (root element <" +
                                                              std::string(root ? local_name(root) : "") + ">)"));
    }

    // Depth-first in document order, not entering sequences or clip items:
    // what lies inside them is a nested definition, not a sequence of its own.
    std::vector<xml_node> sequences;
    for (xml_node n = root.first_child(); n;) {
        const bool element = n.type() == pugi::node_element;
        if (element && local_name(n) == "sequence") sequences.push_back(n);
        const bool enter = element && local_name(n) != "sequence" && local_name(n) != "clipitem" && n.first_child();
        if (enter) {
            n = n.first_child();
            continue;
        }
        while (n && n != root && !n.next_sibling()) n = n.parent();
        if (!n || n == root) break;
        n = n.next_sibling();
    }
    if (sequences.empty()) {
        return std::unexpected(error::TavikError::interchange("xmeml document contains no <sequence>"));
    }

    XmemlImport out;
    for (const xml_node sequence : sequences) out.sequences.push_back(import_sequence(sequence, out.report));
    return out;
}

}  // namespace taviklang::interchange::xmeml
