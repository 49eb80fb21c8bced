#include "src/state/editor/support/caption_commands.hpp"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "src/state/editor/support/random_sequence.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/caption_anchor.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/sequence_ops.hpp"
#include "types/caption/document.hpp"

namespace tavik::test::editor {

namespace {

namespace ce = commands::edit;
using types::Time;
using types::caption::CaptionCue;
using types::caption::CaptionDocument;
using types::caption::CaptionFile;
using types::caption::CaptionLayer;
using types::caption::CaptionStyle;

utils::Uuid id_of(std::uint64_t seed, const std::string& what) {
    static const utils::Uuid space = *utils::Uuid::parse("0f3a8c52-61d4-4b9e-8f27-5c1e9a0d7b43");
    return utils::Uuid::v5(space, std::to_string(seed) + "/" + what);
}

CaptionStyle style(std::uint64_t seed, int n) {
    auto s = types::caption::default_caption("Style " + std::to_string(n));
    s.id = id_of(seed, "style" + std::to_string(n));
    return s;
}

CaptionCue cue(std::uint64_t seed, const std::string& name, Time start, Time end, std::string text) {
    auto c = CaptionCue::create(start, end, std::move(text));
    c.id = id_of(seed, name);
    return c;
}

const std::vector<std::string> kTexts{
    "plain",
    "{\\an5\\pos(100,200)}placed",
    "{\\move(10,20,110,220,0,1000)}moving",
    "{\\b1}bold {\\pos(5,5)}late",
    "{\\i1}no placement",
};

// A second document: an SRT file (percent margins) and an ASS file at
// 1920 x 1080 with two layers, cues with and without placements, three
// styles.
CaptionDocument second_document(std::uint64_t seed, double fps, CaptionCommandDice& dice) {
    CaptionDocument doc;
    doc.id = id_of(seed, "doc2");
    doc.name = "Second";
    const auto frame = [&](int n) { return Time::from_frames(n, fps); };

    CaptionFile srt;
    srt.id = id_of(seed, "srt");
    srt.name = "English";
    srt.language = "en";
    srt.source_format = types::caption::CaptionFormat::Srt;
    CaptionLayer srt_layer;
    srt_layer.id = id_of(seed, "srt-layer");
    srt_layer.name = "Layer 1";
    // One cue off the frame grid, as SubRip files give them.
    srt_layer.cues.push_back(cue(seed, "srt-cue0", Time::from_rational(1234, 1000), Time::from_rational(2501, 1000),
                                 dice.pick(kTexts)));
    srt_layer.cues.push_back(cue(seed, "srt-cue1", frame(80), frame(120), dice.pick(kTexts)));
    srt_layer.cues.back().margin_l = 10;
    srt_layer.cues.back().margin_v = 10;
    srt.layers.push_back(std::move(srt_layer));

    CaptionFile ass;
    ass.id = id_of(seed, "ass");
    ass.name = "Styled";
    ass.source_format = types::caption::CaptionFormat::Ass;
    types::caption::AssScriptInfo info;
    info.known[types::caption::AssScriptInfoKey::PlayResX] = "1920";
    info.known[types::caption::AssScriptInfoKey::PlayResY] = "1080";
    ass.script_info = info;
    for (int l = 0; l < 2; ++l) {
        CaptionLayer layer;
        layer.id = id_of(seed, "ass-layer" + std::to_string(l));
        layer.name = "Layer " + std::to_string(l + 1);
        layer.z_index = l;
        for (int c = dice.between(1, 3); c > 0; --c) {
            const int at = dice.between(0, 100);
            layer.cues.push_back(cue(seed, "ass-cue" + std::to_string(l) + "-" + std::to_string(c), frame(at),
                                     frame(at + dice.between(5, 40)), dice.pick(kTexts)));
            if (dice.chance(50)) {
                layer.cues.back().margin_l = dice.between(0, 1900);
                layer.cues.back().margin_v = dice.between(0, 1000);
            }
        }
        ass.layers.push_back(std::move(layer));
    }
    doc.files.push_back(std::move(srt));
    doc.files.push_back(std::move(ass));
    doc.active_file_id = doc.files[dice.chance(50) ? 0 : 1].id;
    for (int n = 0; n < 3; ++n) doc.styles.push_back(style(seed, n));
    return doc;
}

struct CueRef {
    utils::Uuid doc;
    utils::Uuid cue;
    bool linked;
};

struct LayerRef {
    utils::Uuid doc;
    utils::Uuid file;
    utils::Uuid layer;
};

std::string start_key(const utils::Uuid& track, const Time& start) {
    return track.to_string() + "@" + std::to_string(start.to_seconds());
}

// What the sequence holds, for aiming commands.
struct Targets {
    std::vector<utils::Uuid> tracks;
    std::vector<utils::Uuid> clips;
    std::vector<utils::Uuid> captions;
    std::vector<utils::Uuid> media;
    std::vector<utils::Uuid> docs;
    std::vector<std::pair<utils::Uuid, utils::Uuid>> files;  // document, file
    std::vector<LayerRef> layers;
    std::vector<CueRef> cues;
    std::vector<std::pair<utils::Uuid, CaptionStyle>> styles;  // document, style
    std::unordered_set<utils::Uuid> taken;                     // every id above
    std::unordered_set<std::string> starts;                    // track id + clip start

    explicit Targets(const types::Sequence& s) {
        for (const auto& t : s.tracks) {
            tracks.push_back(t.id);
            taken.insert(t.id);
            for (const auto& c : t.clips) {
                clips.push_back(c.id());
                taken.insert(c.id());
                starts.insert(start_key(t.id, c.timeline_in()));
                if (c.get_if<types::clip::CaptionClip>() != nullptr) captions.push_back(c.id());
                if (c.get_if<types::clip::Clip>() != nullptr) media.push_back(c.id());
            }
        }
        for (const auto& d : s.caption_documents) {
            docs.push_back(d.id);
            taken.insert(d.id);
            for (const auto& st : d.styles) {
                styles.emplace_back(d.id, st);
                taken.insert(st.id);
            }
            for (const auto& f : d.files) {
                files.emplace_back(d.id, f.id);
                taken.insert(f.id);
                for (const auto& l : f.layers) {
                    layers.push_back({d.id, f.id, l.id});
                    taken.insert(l.id);
                    for (const auto& c : l.cues) {
                        taken.insert(c.id);
                        cues.push_back({d.id, c.id,
                                        std::holds_alternative<types::caption::cue_anchor::LinkedToClip>(c.anchor)});
                    }
                }
            }
        }
    }
};

const std::vector<std::string> kColors{"#FFFFFF", "#ff000080", "#0f0", "red", "#12345"};

}  // namespace

types::Sequence random_captioned_sequence(std::uint64_t seed) {
    types::Sequence s = random_sequence(seed);
    CaptionCommandDice dice(seed * 7919 + 17);
    const auto frame = [&](int n) { return Time::from_frames(n, s.fps); };
    // Colours as the caption model writes them: the setters' undo carries
    // the old colour back through the colour check.
    for (auto& track : s.tracks) {
        for (auto& clip : track.clips) {
            if (auto* c = clip.get_if<types::clip::CaptionClip>()) c->font_color = "#FFFFFFFF";
        }
    }

    types::Track track;
    track.id = id_of(seed, "caption-track");
    track.name = "C9";
    track.track_type = types::TrackType::Caption;
    track.height = 40;
    int at = 0;
    for (int i = dice.between(1, 3); i > 0; --i) {
        types::clip::CaptionClip c;
        c.id = id_of(seed, "caption" + std::to_string(i));
        c.track_id = track.id;
        const int length = dice.between(2, 30);
        c.timeline_in = frame(at);
        c.timeline_out = frame(at + length);
        c.content = dice.pick(kTexts);
        c.font_family = "Sans";
        c.font_size = 40;
        c.font_color = "#FFFFFFFF";
        if (dice.chance(50)) c.stroke = types::clip::TextStroke{"#000000", 2};
        track.clips.emplace_back(std::move(c));
        at += length + dice.between(0, 5);
    }
    s.tracks.push_back(std::move(track));

    s.caption_documents.push_back(second_document(seed, s.fps, dice));
    if (!s.active_caption_document_id) s.active_caption_document_id = s.caption_documents.front().id;
    state::editor::caption_anchor::sync_linked_caption_cues(s);
    for (auto& d : s.caption_documents) d.document_version = 0;
    return s;
}

ce::EditCommand random_caption_command(const types::Sequence& s, CaptionCommandDice& dice) {
    const Targets t(s);
    const auto frame = [&](int n) { return Time::from_frames(n, s.fps); };
    // Mostly frames; sometimes milliseconds the core snaps.
    const auto time = [&](int lo, int hi) {
        return dice.chance(80) ? frame(dice.between(lo, hi)) : Time::from_rational(dice.between(lo, hi) * 40 + 3, 1000);
    };
    const auto stray = [&](const char* what) { return id_of(99999, what); };
    const auto any = [&](const std::vector<utils::Uuid>& list, const char* what) {
        return list.empty() || dice.chance(5) ? stray(what) : dice.pick(list);
    };
    const auto doc = [&] { return any(t.docs, "doc"); };
    const auto color = [&] { return dice.chance(85) ? kColors[static_cast<std::size_t>(dice.between(0, 2))] : dice.pick(kColors); };
    const auto maybe_text = [&] { return dice.pick(kTexts); };
    // An id the sequence does not hold yet: restored and imported objects
    // come back under ids of their own, as they do after a removal.
    const auto fresh = [&](const std::string& what) {
        for (int n = 0;; ++n) {
            const auto id = id_of(99999, what + std::to_string(n));
            if (!t.taken.contains(id)) return id;
        }
    };
    // Clips sharing a start on one track swap places when one of them is
    // removed and restored (the clip family sorts stably), so new clips
    // start where no clip of their track does.
    const auto free_start = [&](const utils::Uuid& track, const Time& at) {
        return !t.starts.contains(start_key(track, at));
    };

    while (true) {
        switch (dice.between(0, 36)) {
            // ---- caption clips ----
            case 0: {
                ce::AddCaptionClip c{any(t.tracks, "track"), Time{}, Time{}, maybe_text(), std::nullopt};
                c.timeline_in = time(0, 200);
                if (!free_start(c.track_id, state::editor::conform_range(c.timeline_in, c.timeline_in + frame(1), s.fps).first)) {
                    continue;
                }
                c.timeline_out = c.timeline_in + frame(dice.between(0, 40));
                if (dice.chance(30)) c.clip_id = dice.chance(20) && !t.clips.empty() ? dice.pick(t.clips) : stray("new-clip");
                return c;
            }
            case 1: return ce::SetCaptionContent{any(t.captions, "caption"), maybe_text()};
            case 2: {
                ce::SetCaptionStyle c{.clip_id = dice.chance(90) ? any(t.captions, "caption") : any(t.clips, "clip")};
                if (dice.chance(50)) c.font_family = "Serif";
                if (dice.chance(50)) c.font_size = static_cast<std::uint32_t>(dice.between(10, 90));
                if (dice.chance(50)) c.font_color = color();
                if (dice.chance(50)) c.bold = dice.chance(50);
                if (dice.chance(50)) c.italic = dice.chance(50);
                return c;
            }
            case 3: {
                ce::SetCaptionStroke c{any(t.captions, "caption"), std::nullopt};
                if (dice.chance(70)) c.stroke = types::clip::TextStroke{color(), dice.chance(90) ? 3.0 : 150.0};
                return c;
            }
            case 4: {
                ce::SetCaptionShadow c{any(t.captions, "caption"), std::nullopt};
                if (dice.chance(70)) c.shadow = types::clip::TextShadow{color(), 2, 2, 4};
                return c;
            }
            case 5: {
                ce::SetCaptionBackground c{any(t.captions, "caption"), std::nullopt};
                if (dice.chance(70)) c.background = types::clip::TextBackground{color(), 8, 4};
                return c;
            }
            case 6:
                return ce::SetCaptionAlign{any(t.captions, "caption"),
                                           static_cast<types::clip::TextAlign>(dice.between(0, 2))};
            case 7: {
                if (t.captions.empty()) continue;
                // A clip that was removed comes back through its restore.
                types::clip::CaptionClip c;
                c.id = fresh("restored");
                c.track_id = dice.pick(t.tracks);
                c.timeline_in = frame(dice.between(0, 50));
                c.timeline_out = c.timeline_in + frame(dice.between(1, 20));
                c.content = "restored";
                c.font_color = "#FFFFFF";
                if (!free_start(c.track_id, c.timeline_in)) continue;
                return ce::RestoreCaptionClip{std::move(c)};
            }
            case 8: {
                const auto id = dice.chance(90) ? any(t.captions, "caption") : any(t.clips, "clip");
                const ce::SplitCaption split{id, time(0, 120)};
                // The right part must not start where another clip does.
                if (const auto at = state::editor::find_clip(s, id)) {
                    const Time snapped = Time::from_frames(split.at.to_frames(s.fps), s.fps);
                    if (!free_start(s.tracks[at->track].id, snapped)) continue;
                }
                return split;
            }
            case 9: {
                ce::SetCaptionStyleId c{any(t.captions, "caption"), std::nullopt};
                if (dice.chance(60)) c.style_id = t.styles.empty() ? stray("style") : dice.pick(t.styles).second.id;
                return c;
            }
            case 10: {
                types::clip::TextStyle st;
                st.id = stray("track-style");
                st.name = "Track";
                st.font_family = "Mono";
                st.font_size = 30;
                st.font_color = "#FF00FF";
                st.bold = true;
                st.text_align = types::clip::TextAlign::Left;
                if (dice.chance(50)) st.stroke = types::clip::TextStroke{"#000", 1};
                if (dice.chance(50)) st.background = types::clip::TextBackground{"#00000080", 4, 2};
                return ce::ApplyTrackStyle{any(t.tracks, "track"), std::move(st)};
            }
            // ---- caption documents ----
            case 11: return ce::AddCaptionDocument{"Doc " + std::to_string(dice.between(0, 3)),
                                                   dice.chance(50) ? std::optional<std::string>("fr") : std::nullopt};
            case 12: {
                ce::SetActiveCaptionDocument c;
                if (dice.chance(80)) c.document_id = doc();
                return c;
            }
            case 13: return ce::RenameCaptionDocument{doc(), "Renamed " + std::to_string(dice.between(0, 3))};
            case 14: {
                const auto d = doc();
                for (const auto& document : s.caption_documents) {
                    if (document.id != d) continue;
                    // Importing hands activity to the new file; its undo gives it
                    // back to the first file, which must be the one that had it.
                    if (!document.files.empty() && document.active_file_id != document.files.front().id) break;
                    auto file = CaptionFile::create("Imported");
                    file.id = fresh("imported-file");
                    file.layers.front().id = fresh("imported-layer");
                    file.import_warnings.push_back({});
                    return ce::ImportCaptionFile{d, std::move(file)};
                }
                if (d == stray("doc")) return ce::ImportCaptionFile{d, CaptionFile::create("Lost")};
                continue;
            }
            case 15: {
                const auto d = doc();
                for (const auto& document : s.caption_documents) {
                    if (document.id != d || document.files.empty()) continue;
                    // Its undo appends the file and makes it active: exact for the
                    // last file while it is the active one.
                    if (document.active_file_id != document.files.back().id) continue;
                    return ce::RemoveCaptionFile{document.id, dice.chance(90) ? document.files.back().id : stray("file")};
                }
                continue;
            }
            case 16: {
                if (t.files.empty()) continue;
                const auto& [d, f] = dice.pick(t.files);
                return ce::AddCaptionLayer{d, dice.chance(95) ? f : stray("file"), "Layer " + std::to_string(dice.between(0, 3))};
            }
            case 17: case 18: case 19: case 20: {
                if (t.layers.empty()) continue;
                const auto l = dice.pick(t.layers);
                const auto layer = dice.chance(95) ? l.layer : stray("layer");
                switch (dice.between(0, 3)) {
                    case 0: return ce::RemoveCaptionLayer{l.doc, l.file, layer};
                    case 1: return ce::ReorderCaptionLayer{l.doc, l.file, layer, dice.between(-3, 5)};
                    case 2: return ce::SetCaptionLayerVisible{l.doc, l.file, layer, dice.chance(50)};
                    default: return ce::SetCaptionLayerLocked{l.doc, l.file, layer, dice.chance(50)};
                }
            }
            case 21: {
                if (t.layers.empty()) continue;
                const auto l = dice.pick(t.layers);
                CaptionLayer layer = CaptionLayer::create("Restored");
                layer.id = fresh("restored-layer");
                return ce::RestoreCaptionLayer{l.doc, l.file, ce::Index{static_cast<std::size_t>(dice.between(0, 4))},
                                               std::move(layer)};
            }
            case 22: {
                if (t.layers.empty()) continue;
                const auto l = dice.pick(t.layers);
                ce::AddCaptionCue c{l.doc, l.file, dice.chance(95) ? l.layer : stray("layer"), time(0, 150), Time{},
                                    maybe_text(), std::nullopt, std::nullopt};
                c.end = c.start + frame(dice.between(0, 30));
                if (dice.chance(30) && !t.styles.empty()) c.style_id = dice.pick(t.styles).second.id;
                if (dice.chance(20) && !t.media.empty()) {
                    c.anchor = types::caption::cue_anchor::LinkedToClip{dice.pick(t.media), frame(dice.between(0, 100)),
                                                                        frame(dice.between(101, 140))};
                }
                return c;
            }
            case 23: {
                if (t.cues.empty()) continue;
                const auto c = dice.pick(t.cues);
                return ce::UpdateCaptionCueText{c.doc, dice.chance(95) ? c.cue : stray("cue"), maybe_text()};
            }
            case 24: case 25: {
                if (t.cues.empty()) continue;
                const auto c = dice.pick(t.cues);
                // Linked cues mostly get a range that lies on their clip.
                Time start = time(-2, 150);
                Time end = start + frame(dice.between(-1, 30));
                return ce::UpdateCaptionCueRange{c.doc, dice.chance(95) ? c.cue : stray("cue"), start, end};
            }
            case 26: case 27: {
                if (t.cues.empty()) continue;
                const auto c = dice.pick(t.cues);
                ce::SetCaptionCuePosition p{.document_id = c.doc, .cue_id = dice.chance(95) ? c.cue : stray("cue")};
                if (dice.chance(85)) p.margin_l = dice.between(0, 1900);
                if (dice.chance(85)) p.margin_v = dice.between(0, 1000);
                if (dice.chance(30)) p.margin_r = dice.between(0, 50);
                if (p.margin_l && dice.chance(40)) p.margin_l_exact = *p.margin_l + (dice.between(-10, 10) / 10.0);
                if (p.margin_v && dice.chance(40)) p.margin_v_exact = *p.margin_v + (dice.between(-10, 10) / 10.0);
                if (dice.chance(30)) p.cue_local_time_secs = dice.between(0, 1500) / 1000.0;
                if (dice.chance(10)) p.raw_text = maybe_text();
                return p;
            }
            case 28: {
                if (t.cues.empty()) continue;
                const auto c = dice.pick(t.cues);
                ce::SetCaptionCueBox b{c.doc, c.cue, std::nullopt, std::nullopt};
                if (dice.chance(60)) b.box_width = dice.between(10, 900);
                if (dice.chance(60)) b.box_height = dice.between(10, 300);
                return b;
            }
            case 29: {
                if (t.cues.empty()) continue;
                const auto c = dice.pick(t.cues);
                return ce::RemoveCaptionCue{c.doc, dice.chance(95) ? c.cue : stray("cue")};
            }
            case 30: {
                if (t.layers.empty()) continue;
                const auto l = dice.pick(t.layers);
                auto c = CaptionCue::create(frame(dice.between(0, 50)), frame(dice.between(51, 90)), "restored cue");
                c.id = fresh("restored-cue");
                return ce::RestoreCaptionCue{l.doc, l.file, l.layer, ce::Index{static_cast<std::size_t>(dice.between(0, 5))},
                                             std::move(c)};
            }
            case 31: {
                if (t.cues.empty()) continue;
                const auto c = dice.pick(t.cues);
                ce::SetCaptionCueStyle st{c.doc, c.cue, std::nullopt};
                if (dice.chance(70)) st.style_id = t.styles.empty() ? stray("style") : dice.pick(t.styles).second.id;
                return st;
            }
            case 32: {
                if (t.cues.empty()) continue;
                const auto c = dice.pick(t.cues);
                // Mostly a media clip and a forward source span; sometimes a
                // title or caption clip, or an empty span.
                const auto clip = dice.chance(85) ? any(t.media, "media") : any(t.clips, "clip");
                const Time in = frame(dice.between(0, 120));
                const Time out = dice.chance(90) ? in + frame(dice.between(1, 40)) : in;
                return ce::LinkCueToClip{c.doc, c.cue, clip, in, out};
            }
            case 33: {
                if (t.cues.empty()) continue;
                const auto c = dice.pick(t.cues);
                return ce::UnlinkCue{c.doc, dice.chance(95) ? c.cue : stray("cue")};
            }
            case 34: {
                auto st = style(99999, dice.between(0, 2) + 10);
                st.id = fresh("added-style");
                return ce::AddCaptionStyle{doc(), std::move(st)};
            }
            case 35: {
                if (t.styles.empty()) continue;
                const auto& [d, existing] = dice.pick(t.styles);
                if (dice.chance(50)) {
                    auto st = existing;
                    st.font_size += 4;
                    st.bold = !st.bold;
                    if (dice.chance(5)) st.id = stray("style");
                    return ce::UpdateCaptionStyle{d, std::move(st)};
                }
                return ce::RemoveCaptionStyle{d, dice.chance(95) ? existing.id : stray("style")};
            }
            default: {
                if (t.files.empty()) continue;
                const auto& [d, f] = dice.pick(t.files);
                return ce::SetCaptionFileFormat{d, f, static_cast<types::caption::CaptionFormat>(dice.between(0, 3))};
            }
        }
    }
}

}  // namespace tavik::test::editor
