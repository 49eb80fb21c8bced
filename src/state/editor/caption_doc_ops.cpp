#include "state/editor/caption_doc_ops.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <variant>

#include "state/editor/caption_anchor.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_support.hpp"
#include "state/editor/sequence_ops.hpp"
#include "types/caption/inline/placement.hpp"

namespace tavik::state::editor {

namespace ce = commands::edit;
using types::Time;
using types::caption::CaptionCue;
using types::caption::CaptionDocument;
using types::caption::CaptionFile;
using types::caption::CaptionLayer;
using types::caption::cue_anchor::LinkedToClip;

namespace caption_doc_ops {

namespace {

std::string not_found(std::string_view what, const utils::Uuid& id) {
    return "Caption " + std::string(what) + " not found: " + id.to_string();
}

}  // namespace

std::expected<std::size_t, TavikError> find_doc_idx(const types::Sequence& sequence,
                                                    const utils::Uuid& document_id) {
    const auto& docs = sequence.caption_documents;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        if (docs[i].id == document_id) return i;
    }
    return rejected(not_found("document", document_id));
}

std::expected<CaptionLayer*, TavikError> find_layer_mut(types::Sequence& sequence, const utils::Uuid& document_id,
                                                       const utils::Uuid& file_id, const utils::Uuid& layer_id) {
    const auto d = find_doc_idx(sequence, document_id);
    if (!d) return std::unexpected(d.error());
    auto& files = sequence.caption_documents[*d].files;
    const auto file = std::find_if(files.begin(), files.end(), [&](const CaptionFile& f) { return f.id == file_id; });
    if (file == files.end()) return rejected(not_found("file", file_id));
    const auto layer = std::find_if(file->layers.begin(), file->layers.end(),
                                    [&](const CaptionLayer& l) { return l.id == layer_id; });
    if (layer == file->layers.end()) return rejected(not_found("layer", layer_id));
    return &*layer;
}

std::expected<CaptionCue*, TavikError> find_cue_mut(types::Sequence& sequence, const utils::Uuid& document_id,
                                                   const utils::Uuid& cue_id) {
    const auto d = find_doc_idx(sequence, document_id);
    if (!d) return std::unexpected(d.error());
    for (auto& file : sequence.caption_documents[*d].files) {
        for (auto& layer : file.layers) {
            for (auto& cue : layer.cues) {
                if (cue.id == cue_id) return &cue;
            }
        }
    }
    return rejected(not_found("cue", cue_id));
}

void bump_doc(types::Sequence& sequence, const utils::Uuid& document_id) {
    for (auto& doc : sequence.caption_documents) {
        if (doc.id == document_id) {
            ++doc.document_version;
            return;
        }
    }
}

std::optional<std::string> rewrite_ass_position_for_drag(const CaptionDocument& document, const utils::Uuid& cue_id,
                                                         double x, double y,
                                                         std::optional<double> cue_local_time_secs) {
    for (const auto& file : document.files) {
        for (const auto& layer : file.layers) {
            for (const auto& cue : layer.cues) {
                if (cue.id != cue_id) continue;
                const auto [width, height] =
                    file.script_info ? file.script_info->play_resolution() : std::pair{384.0, 288.0};
                // ASS margins are script pixels with the vertical one measured
                // up from the bottom; the other formats keep percentages.
                const bool ass = file.source_format == types::caption::CaptionFormat::Ass;
                const double px = ass ? x : x / 100 * width;
                const double py = ass ? height - y : (100 - y) / 100 * height;
                namespace tags = types::caption::inline_tags;
                if (cue_local_time_secs) {
                    const double duration = (cue.end - cue.start).to_seconds();
                    return tags::rewrite_first_ass_placement_at(cue.text, px, py, *cue_local_time_secs, duration);
                }
                return tags::rewrite_first_ass_position(cue.text, px, py);
            }
        }
    }
    return std::nullopt;
}

}  // namespace caption_doc_ops

namespace {

using namespace caption_doc_ops;

std::unexpected<TavikError> fail(const TavikError& error) { return std::unexpected(error); }

// ---- ids of created objects ------------------------------------------------

// A name-based id under `space` for `name`, with a counter appended until it
// names nothing `taken` knows: the same command on the same sequence always
// gets the same id, and two objects never share one.
template <class Taken>
utils::Uuid derived_id(const utils::Uuid& space, const std::string& name, Taken&& taken) {
    for (std::uint64_t salt = 0;; ++salt) {
        auto id = utils::Uuid::v5(space, name + '\x1f' + std::to_string(salt));
        if (!taken(id)) return id;
    }
}

std::string time_key(const Time& t) { return std::to_string(t.num) + "/" + std::to_string(t.den); }

bool layer_id_taken(const CaptionDocument& doc, const utils::Uuid& id) {
    for (const auto& f : doc.files) {
        for (const auto& l : f.layers) {
            if (l.id == id) return true;
        }
    }
    return false;
}

bool cue_id_taken(const CaptionDocument& doc, const utils::Uuid& id) {
    for (const auto& f : doc.files) {
        for (const auto& l : f.layers) {
            for (const auto& c : l.cues) {
                if (c.id == id) return true;
            }
        }
    }
    return false;
}

// ---- shared steps ------------------------------------------------------------

struct CueAt {
    std::size_t doc = 0;
    std::size_t file = 0;
    std::size_t layer = 0;
    std::size_t cue = 0;
};

// Where `find_cue_mut` finds the cue.
std::expected<CueAt, TavikError> locate_cue(const types::Sequence& sequence, const utils::Uuid& document_id,
                                            const utils::Uuid& cue_id) {
    const auto d = find_doc_idx(sequence, document_id);
    if (!d) return std::unexpected(d.error());
    const auto& files = sequence.caption_documents[*d].files;
    for (std::size_t f = 0; f < files.size(); ++f) {
        for (std::size_t l = 0; l < files[f].layers.size(); ++l) {
            const auto& cues = files[f].layers[l].cues;
            for (std::size_t c = 0; c < cues.size(); ++c) {
                if (cues[c].id == cue_id) return CueAt{*d, f, l, c};
            }
        }
    }
    return rejected("Caption cue not found: " + cue_id.to_string());
}

CaptionCue& cue_at(types::Sequence& sequence, const CueAt& at) {
    return sequence.caption_documents[at.doc].files[at.file].layers[at.layer].cues[at.cue];
}

// Undo that puts the cue back exactly as it is now: taken out and restored
// whole at its place. Used where a range command would not replay exactly.
void put_cue_back(InverseList& list, const types::Sequence& sequence, const CueAt& at) {
    const auto& doc = sequence.caption_documents[at.doc];
    const auto& file = doc.files[at.file];
    const auto& layer = file.layers[at.layer];
    put(list, ce::RemoveCaptionCue{doc.id, layer.cues[at.cue].id});
    put(list, ce::RestoreCaptionCue{doc.id, file.id, layer.id, ce::Index{at.cue}, layer.cues[at.cue]});
}

// The range rule of `UpdateCaptionCueRange`.
bool valid_cue_range(const Time& start, const Time& end) {
    if (start.num < 0 || start.den == 0 || end.den == 0) return false;
    return end > start;
}

// True when an `UpdateCaptionCueRange` to [start, end] would be applied as
// given: the editor snaps such ranges to the frame grid first, and cues read
// from files sit on their own millisecond grid.
bool replays_as_given(const types::Sequence& sequence, const Time& start, const Time& end) {
    if (!valid_cue_range(start, end)) return false;
    if (!std::isfinite(sequence.fps) || !(sequence.fps > 0)) return true;
    return conform_range(start, end, sequence.fps) == std::pair{start, end};
}

// The first file with the id, or none.
CaptionFile* file_in(CaptionDocument& doc, const utils::Uuid& file_id) {
    const auto it =
        std::find_if(doc.files.begin(), doc.files.end(), [&](const CaptionFile& f) { return f.id == file_id; });
    return it == doc.files.end() ? nullptr : &*it;
}

// ---- documents ---------------------------------------------------------------

EditOutcome add_document(types::Sequence& sequence, const ce::AddCaptionDocument& cmd) {
    CaptionDocument doc = CaptionDocument::create(cmd.name);
    std::string key = "cap-doc\x1f" + cmd.name;
    if (cmd.language) key += "\x1f" + *cmd.language;
    doc.id = derived_id(sequence.id, key, [&](const utils::Uuid& id) {
        return std::any_of(sequence.caption_documents.begin(), sequence.caption_documents.end(),
                           [&](const CaptionDocument& d) { return d.id == id; });
    });
    // The parts of a new document hang off its id, so they replay alike too.
    for (std::size_t f = 0; f < doc.files.size(); ++f) {
        auto& file = doc.files[f];
        const bool active = doc.active_file_id == file.id;
        file.id = utils::Uuid::v5(doc.id, "file\x1f" + std::to_string(f));
        if (active) doc.active_file_id = file.id;
        for (std::size_t l = 0; l < file.layers.size(); ++l) {
            file.layers[l].id = utils::Uuid::v5(file.id, "layer\x1f" + std::to_string(l));
        }
    }
    for (std::size_t s = 0; s < doc.styles.size(); ++s) {
        doc.styles[s].id = utils::Uuid::v5(doc.id, "style\x1f" + std::to_string(s));
    }
    if (cmd.language) {
        for (auto& file : doc.files) {
            if (doc.active_file_id == file.id) file.language = cmd.language;
        }
    }
    const utils::Uuid id = doc.id;
    const bool others = !sequence.caption_documents.empty();
    const bool activate = !sequence.active_caption_document_id;
    sequence.caption_documents.push_back(std::move(doc));
    if (activate) sequence.active_caption_document_id = id;

    InverseList undo = one(ce::RemoveCaptionDocument{id});
    // Removing the active document hands activity to the first one left;
    // before this one came there was no active document at all.
    if (activate && others) put(undo, ce::SetActiveCaptionDocument{std::nullopt});
    return undo;
}

// The inverse re-adds a document of the same name and imports the removed
// files into the removed id. The new document gets an id of its own, so the
// imports cannot find their target through the editor alone: bringing the
// document back as it was is the business of the undo history, which keeps
// the removed document itself.
EditOutcome remove_document(types::Sequence& sequence, const ce::RemoveCaptionDocument& cmd) {
    const auto d = find_doc_idx(sequence, cmd.document_id);
    if (!d) return fail(d.error());
    CaptionDocument removed = std::move(sequence.caption_documents[*d]);
    sequence.caption_documents.erase(sequence.caption_documents.begin() + static_cast<std::ptrdiff_t>(*d));
    if (sequence.active_caption_document_id == removed.id) {
        sequence.active_caption_document_id = sequence.caption_documents.empty()
                                                  ? std::nullopt
                                                  : std::optional(sequence.caption_documents.front().id);
    }
    InverseList undo;
    std::optional<std::string> language;
    if (!removed.files.empty()) language = removed.files.front().language;
    put(undo, ce::AddCaptionDocument{removed.name, language});
    for (auto& file : removed.files) put(undo, ce::ImportCaptionFile{removed.id, std::move(file)});
    return undo;
}

EditOutcome set_active_document(types::Sequence& sequence, const ce::SetActiveCaptionDocument& cmd) {
    if (cmd.document_id) {
        if (auto d = find_doc_idx(sequence, *cmd.document_id); !d) return fail(d.error());
    }
    return one(ce::SetActiveCaptionDocument{
        std::exchange(sequence.active_caption_document_id, cmd.document_id)});
}

EditOutcome rename_document(types::Sequence& sequence, const ce::RenameCaptionDocument& cmd) {
    const auto d = find_doc_idx(sequence, cmd.document_id);
    if (!d) return fail(d.error());
    auto& doc = sequence.caption_documents[*d];
    auto old = std::exchange(doc.name, cmd.name);
    ++doc.document_version;
    return one(ce::RenameCaptionDocument{cmd.document_id, std::move(old)});
}

// ---- files -------------------------------------------------------------------

EditOutcome import_file(types::Sequence& sequence, const ce::ImportCaptionFile& cmd) {
    const auto d = find_doc_idx(sequence, cmd.document_id);
    if (!d) return fail(d.error());
    auto& doc = sequence.caption_documents[*d];
    CaptionFile file = cmd.file;
    file.import_warnings.clear();
    doc.active_file_id = file.id;
    doc.files.push_back(std::move(file));
    ++doc.document_version;
    return one(ce::RemoveCaptionFile{cmd.document_id, cmd.file.id});
}

EditOutcome remove_file(types::Sequence& sequence, const ce::RemoveCaptionFile& cmd) {
    const auto d = find_doc_idx(sequence, cmd.document_id);
    if (!d) return fail(d.error());
    auto& doc = sequence.caption_documents[*d];
    const auto it =
        std::find_if(doc.files.begin(), doc.files.end(), [&](const CaptionFile& f) { return f.id == cmd.file_id; });
    if (it == doc.files.end()) return rejected("Caption file not found: " + cmd.file_id.to_string());
    CaptionFile removed = std::move(*it);
    doc.files.erase(it);
    if (doc.active_file_id == removed.id) {
        doc.active_file_id = doc.files.empty() ? std::nullopt : std::optional(doc.files.front().id);
    }
    ++doc.document_version;
    return one(ce::ImportCaptionFile{cmd.document_id, std::move(removed)});
}

EditOutcome set_file_format(types::Sequence& sequence, const ce::SetCaptionFileFormat& cmd) {
    const auto d = find_doc_idx(sequence, cmd.document_id);
    if (!d) return fail(d.error());
    auto& doc = sequence.caption_documents[*d];
    auto* file = file_in(doc, cmd.file_id);
    if (file == nullptr) return rejected("Caption file not found: " + cmd.file_id.to_string());
    const auto old = std::exchange(file->source_format, cmd.format);
    ++doc.document_version;
    return one(ce::SetCaptionFileFormat{cmd.document_id, cmd.file_id, old});
}

// ---- layers ------------------------------------------------------------------

EditOutcome add_layer(types::Sequence& sequence, const ce::AddCaptionLayer& cmd) {
    const auto d = find_doc_idx(sequence, cmd.document_id);
    if (!d) return fail(d.error());
    auto& doc = sequence.caption_documents[*d];
    auto* file = file_in(doc, cmd.file_id);
    if (file == nullptr) return rejected("Caption file not found: " + cmd.file_id.to_string());
    CaptionLayer layer = CaptionLayer::create(cmd.name);
    layer.id = derived_id(file->id, "cap-layer\x1f" + cmd.name,
                          [&](const utils::Uuid& id) { return layer_id_taken(doc, id); });
    const auto id = layer.id;
    file->layers.push_back(std::move(layer));
    ++doc.document_version;
    return one(ce::RemoveCaptionLayer{cmd.document_id, cmd.file_id, id});
}

EditOutcome remove_layer(types::Sequence& sequence, const ce::RemoveCaptionLayer& cmd) {
    const auto d = find_doc_idx(sequence, cmd.document_id);
    if (!d) return fail(d.error());
    auto& doc = sequence.caption_documents[*d];
    auto* file = file_in(doc, cmd.file_id);
    if (file == nullptr) return rejected("Caption file not found: " + cmd.file_id.to_string());
    const auto it = std::find_if(file->layers.begin(), file->layers.end(),
                                 [&](const CaptionLayer& l) { return l.id == cmd.layer_id; });
    if (it == file->layers.end()) return rejected("Caption layer not found: " + cmd.layer_id.to_string());
    const auto index = static_cast<std::size_t>(it - file->layers.begin());
    CaptionLayer removed = std::move(*it);
    file->layers.erase(it);
    ++doc.document_version;
    return one(ce::RestoreCaptionLayer{cmd.document_id, cmd.file_id, ce::Index{index}, std::move(removed)});
}

EditOutcome restore_layer(types::Sequence& sequence, const ce::RestoreCaptionLayer& cmd) {
    const auto d = find_doc_idx(sequence, cmd.document_id);
    if (!d) return fail(d.error());
    auto& doc = sequence.caption_documents[*d];
    auto* file = file_in(doc, cmd.file_id);
    if (file == nullptr) return rejected("Caption file not found: " + cmd.file_id.to_string());
    insert_at(file->layers, cmd.index.value, cmd.layer);
    ++doc.document_version;
    return one(ce::RemoveCaptionLayer{cmd.document_id, cmd.file_id, cmd.layer.id});
}

// Reorder, visibility and lock: one field of a layer found by
// `find_layer_mut`, answered by the same command with the old value.
template <class K, class Change>
EditOutcome set_layer_field(types::Sequence& sequence, const K& cmd, Change&& change) {
    auto layer = find_layer_mut(sequence, cmd.document_id, cmd.file_id, cmd.layer_id);
    if (!layer) return fail(layer.error());
    K old = cmd;
    change(**layer, old);
    bump_doc(sequence, cmd.document_id);
    return one(std::move(old));
}

// ---- cues --------------------------------------------------------------------

EditOutcome add_cue(types::Sequence& sequence, const ce::AddCaptionCue& cmd) {
    auto layer = find_layer_mut(sequence, cmd.document_id, cmd.file_id, cmd.layer_id);
    if (!layer) return fail(layer.error());
    const auto& doc = sequence.caption_documents[*find_doc_idx(sequence, cmd.document_id)];
    CaptionCue cue = CaptionCue::create(cmd.start, cmd.end, cmd.text);
    cue.id = derived_id((*layer)->id, "cap-cue\x1f" + time_key(cmd.start) + "\x1f" + time_key(cmd.end) + "\x1f" + cmd.text,
                        [&](const utils::Uuid& id) { return cue_id_taken(doc, id); });
    cue.style_id = cmd.style_id;
    if (cmd.anchor) cue.anchor = *cmd.anchor;
    const auto id = cue.id;
    (*layer)->cues.push_back(std::move(cue));
    bump_doc(sequence, cmd.document_id);
    return one(ce::RemoveCaptionCue{cmd.document_id, id});
}

EditOutcome remove_cue(types::Sequence& sequence, const ce::RemoveCaptionCue& cmd) {
    const auto at = locate_cue(sequence, cmd.document_id, cmd.cue_id);
    if (!at) return fail(at.error());
    auto& doc = sequence.caption_documents[at->doc];
    auto& file = doc.files[at->file];
    auto& layer = file.layers[at->layer];
    CaptionCue removed = std::move(layer.cues[at->cue]);
    layer.cues.erase(layer.cues.begin() + static_cast<std::ptrdiff_t>(at->cue));
    ++doc.document_version;
    return one(ce::RestoreCaptionCue{doc.id, file.id, layer.id, ce::Index{at->cue}, std::move(removed)});
}

EditOutcome restore_cue(types::Sequence& sequence, const ce::RestoreCaptionCue& cmd) {
    auto layer = find_layer_mut(sequence, cmd.document_id, cmd.file_id, cmd.layer_id);
    if (!layer) return fail(layer.error());
    insert_at((*layer)->cues, cmd.index.value, cmd.cue);
    bump_doc(sequence, cmd.document_id);
    return one(ce::RemoveCaptionCue{cmd.document_id, cmd.cue.id});
}

EditOutcome update_cue_text(types::Sequence& sequence, const ce::UpdateCaptionCueText& cmd) {
    auto cue = find_cue_mut(sequence, cmd.document_id, cmd.cue_id);
    if (!cue) return fail(cue.error());
    auto old = std::exchange((*cue)->text, cmd.text);
    bump_doc(sequence, cmd.document_id);
    return one(ce::UpdateCaptionCueText{cmd.document_id, cmd.cue_id, std::move(old)});
}

EditOutcome update_cue_range(types::Sequence& sequence, const ce::UpdateCaptionCueRange& cmd) {
    if (!valid_cue_range(cmd.start, cmd.end)) {
        return rejected("Caption cue range must have a non-negative start and positive duration");
    }
    const auto at = locate_cue(sequence, cmd.document_id, cmd.cue_id);
    if (!at) return fail(at.error());
    const CaptionCue before = cue_at(sequence, *at);
    const auto* linked = std::get_if<LinkedToClip>(&before.anchor);
    std::optional<LinkedToClip> anchor;
    if (linked != nullptr) {
        anchor = caption_anchor::anchor_for_timeline_range(sequence, linked->clip_id, cmd.start, cmd.end);
        if (!anchor) return rejected("Linked caption cues must remain inside their source clip");
    }

    InverseList undo;
    // The old range goes back through the same command where that replays as
    // given; a range off the frame grid (or one the range rule or the clip
    // would refuse, such as a parked linked cue) is put back whole instead.
    const bool plain = replays_as_given(sequence, before.start, before.end) &&
                       (linked == nullptr || caption_anchor::anchor_for_timeline_range(
                                                 sequence, linked->clip_id, before.start, before.end));
    if (plain) {
        put(undo, ce::UpdateCaptionCueRange{cmd.document_id, cmd.cue_id, before.start, before.end});
        if (linked != nullptr) {
            put(undo, ce::LinkCueToClip{cmd.document_id, cmd.cue_id, linked->clip_id, linked->offset_in,
                                        linked->offset_out});
        }
    } else {
        put_cue_back(undo, sequence, *at);
    }

    auto& cue = cue_at(sequence, *at);
    cue.start = cmd.start;
    cue.end = cmd.end;
    if (anchor) cue.anchor = *anchor;
    bump_doc(sequence, cmd.document_id);
    return undo;
}

EditOutcome set_cue_position(types::Sequence& sequence, const ce::SetCaptionCuePosition& cmd) {
    auto found = find_cue_mut(sequence, cmd.document_id, cmd.cue_id);
    if (!found) return fail(found.error());
    CaptionCue& cue = **found;

    std::optional<std::string> text = cmd.raw_text;
    if (!text && cmd.margin_l && cmd.margin_v) {
        // An exact margin refines its whole one only while they agree.
        const auto pick = [](std::int32_t whole, const std::optional<double>& exact) {
            return exact && std::abs(*exact - whole) <= 0.5 ? *exact : static_cast<double>(whole);
        };
        const double x = pick(*cmd.margin_l, cmd.margin_l_exact);
        const double y = pick(*cmd.margin_v, cmd.margin_v_exact);
        const auto d = find_doc_idx(sequence, cmd.document_id);
        text = rewrite_ass_position_for_drag(sequence.caption_documents[*d], cmd.cue_id, x, y,
                                             cmd.cue_local_time_secs);
    }

    ce::SetCaptionCuePosition old{
        .document_id = cmd.document_id,
        .cue_id = cmd.cue_id,
        .margin_l = cue.margin_l,
        .margin_v = cue.margin_v,
        .margin_r = cue.margin_r,
        .margin_l_exact = cue.margin_l_exact,
        .margin_v_exact = cue.margin_v_exact,
    };
    // The old text rides along when it changes, and also whenever the old
    // margins would make the inverse drag the text itself (both given): the
    // undo must not move a placement this command left alone.
    if (text || (cue.margin_l && cue.margin_v)) old.raw_text = cue.text;

    cue.margin_l = cmd.margin_l;
    cue.margin_v = cmd.margin_v;
    cue.margin_r = cmd.margin_r;
    cue.margin_l_exact = cmd.margin_l_exact;
    cue.margin_v_exact = cmd.margin_v_exact;
    if (text) cue.text = std::move(*text);
    return one(std::move(old));
}

EditOutcome set_cue_box(types::Sequence& sequence, const ce::SetCaptionCueBox& cmd) {
    auto cue = find_cue_mut(sequence, cmd.document_id, cmd.cue_id);
    if (!cue) return fail(cue.error());
    return one(ce::SetCaptionCueBox{cmd.document_id, cmd.cue_id, std::exchange((*cue)->box_width, cmd.box_width),
                                    std::exchange((*cue)->box_height, cmd.box_height)});
}

EditOutcome set_cue_style(types::Sequence& sequence, const ce::SetCaptionCueStyle& cmd) {
    auto cue = find_cue_mut(sequence, cmd.document_id, cmd.cue_id);
    if (!cue) return fail(cue.error());
    auto old = std::exchange((*cue)->style_id, cmd.style_id);
    bump_doc(sequence, cmd.document_id);
    return one(ce::SetCaptionCueStyle{cmd.document_id, cmd.cue_id, old});
}

bool is_media_clip(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    for (const auto& track : sequence.tracks) {
        for (const auto& clip : track.clips) {
            if (clip.id() == clip_id && clip.get_if<types::clip::Clip>() != nullptr) return true;
        }
    }
    return false;
}

EditOutcome link_cue(types::Sequence& sequence, const ce::LinkCueToClip& cmd) {
    const bool valid = is_media_clip(sequence, cmd.clip_id) && cmd.offset_in.num >= 0 && cmd.offset_in.den != 0 &&
                       cmd.offset_out.den != 0 && cmd.offset_out > cmd.offset_in;
    if (!valid) return rejected("Caption anchor requires an existing media clip and a positive source range");
    const auto at = locate_cue(sequence, cmd.document_id, cmd.cue_id);
    if (!at) return fail(at.error());
    const CaptionCue& before = cue_at(sequence, *at);

    InverseList undo;
    if (const auto* linked = std::get_if<LinkedToClip>(&before.anchor)) {
        put(undo, ce::LinkCueToClip{cmd.document_id, cmd.cue_id, linked->clip_id, linked->offset_in,
                                    linked->offset_out});
    } else if (replays_as_given(sequence, before.start, before.end)) {
        // Unlinking keeps the cue where the link moved it; its own range
        // follows.
        put(undo, ce::UnlinkCue{cmd.document_id, cmd.cue_id});
        put(undo, ce::UpdateCaptionCueRange{cmd.document_id, cmd.cue_id, before.start, before.end});
    } else {
        put_cue_back(undo, sequence, *at);
    }
    cue_at(sequence, *at).anchor = LinkedToClip{cmd.clip_id, cmd.offset_in, cmd.offset_out};
    bump_doc(sequence, cmd.document_id);
    return undo;
}

EditOutcome unlink_cue(types::Sequence& sequence, const ce::UnlinkCue& cmd) {
    auto cue = find_cue_mut(sequence, cmd.document_id, cmd.cue_id);
    if (!cue) return fail(cue.error());
    InverseList undo;
    if (const auto* linked = std::get_if<LinkedToClip>(&(*cue)->anchor)) {
        undo = one(ce::LinkCueToClip{cmd.document_id, cmd.cue_id, linked->clip_id, linked->offset_in,
                                     linked->offset_out});
    } else {
        undo = one(ce::UnlinkCue{cmd.document_id, cmd.cue_id});
    }
    (*cue)->anchor = types::caption::cue_anchor::Absolute{};
    bump_doc(sequence, cmd.document_id);
    return undo;
}

// ---- styles ------------------------------------------------------------------

EditOutcome add_style(types::Sequence& sequence, const ce::AddCaptionStyle& cmd) {
    const auto d = find_doc_idx(sequence, cmd.document_id);
    if (!d) return fail(d.error());
    auto& doc = sequence.caption_documents[*d];
    doc.styles.push_back(cmd.style);
    ++doc.document_version;
    return one(ce::RemoveCaptionStyle{cmd.document_id, cmd.style.id});
}

EditOutcome update_style(types::Sequence& sequence, const ce::UpdateCaptionStyle& cmd) {
    const auto d = find_doc_idx(sequence, cmd.document_id);
    if (!d) return fail(d.error());
    auto& doc = sequence.caption_documents[*d];
    const auto it = std::find_if(doc.styles.begin(), doc.styles.end(),
                                 [&](const auto& s) { return s.id == cmd.style.id; });
    if (it == doc.styles.end()) return rejected("Caption style not found: " + cmd.style.id.to_string());
    auto old = std::exchange(*it, cmd.style);
    ++doc.document_version;
    return one(ce::UpdateCaptionStyle{cmd.document_id, std::move(old)});
}

EditOutcome remove_style(types::Sequence& sequence, const ce::RemoveCaptionStyle& cmd) {
    const auto d = find_doc_idx(sequence, cmd.document_id);
    if (!d) return fail(d.error());
    auto& doc = sequence.caption_documents[*d];
    const auto it =
        std::find_if(doc.styles.begin(), doc.styles.end(), [&](const auto& s) { return s.id == cmd.style_id; });
    if (it == doc.styles.end()) return rejected("Caption style not found: " + cmd.style_id.to_string());
    const auto index = static_cast<std::size_t>(it - doc.styles.begin());

    InverseList undo;
    put(undo, ce::AddCaptionStyle{cmd.document_id, *it});
    // Adding appends, so the styles after the removed one are taken out and
    // appended again to keep their order. Only possible while every id is
    // distinct (removal takes the first style with the id).
    bool distinct = true;
    for (std::size_t i = 0; i < doc.styles.size() && distinct; ++i) {
        for (std::size_t j = i + 1; j < doc.styles.size() && distinct; ++j) {
            distinct = doc.styles[i].id != doc.styles[j].id;
        }
    }
    if (distinct) {
        for (std::size_t i = index + 1; i < doc.styles.size(); ++i) {
            put(undo, ce::RemoveCaptionStyle{cmd.document_id, doc.styles[i].id});
            put(undo, ce::AddCaptionStyle{cmd.document_id, doc.styles[i]});
        }
    }
    doc.styles.erase(it);
    ++doc.document_version;
    return undo;
}

}  // namespace

EditOutcome dispatch_subtitle(types::Sequence& sequence, const EditCommand& command) {
    if (const auto* c = std::get_if<ce::AddCaptionDocument>(&command)) return add_document(sequence, *c);
    if (const auto* c = std::get_if<ce::RemoveCaptionDocument>(&command)) return remove_document(sequence, *c);
    if (const auto* c = std::get_if<ce::SetActiveCaptionDocument>(&command)) return set_active_document(sequence, *c);
    if (const auto* c = std::get_if<ce::RenameCaptionDocument>(&command)) return rename_document(sequence, *c);
    if (const auto* c = std::get_if<ce::ImportCaptionFile>(&command)) return import_file(sequence, *c);
    if (const auto* c = std::get_if<ce::RemoveCaptionFile>(&command)) return remove_file(sequence, *c);
    if (const auto* c = std::get_if<ce::SetCaptionFileFormat>(&command)) return set_file_format(sequence, *c);
    if (const auto* c = std::get_if<ce::AddCaptionLayer>(&command)) return add_layer(sequence, *c);
    if (const auto* c = std::get_if<ce::RemoveCaptionLayer>(&command)) return remove_layer(sequence, *c);
    if (const auto* c = std::get_if<ce::RestoreCaptionLayer>(&command)) return restore_layer(sequence, *c);
    if (const auto* c = std::get_if<ce::ReorderCaptionLayer>(&command)) {
        return set_layer_field(sequence, *c, [&](CaptionLayer& l, ce::ReorderCaptionLayer& old) {
            old.new_z = std::exchange(l.z_index, c->new_z);
        });
    }
    if (const auto* c = std::get_if<ce::SetCaptionLayerVisible>(&command)) {
        return set_layer_field(sequence, *c, [&](CaptionLayer& l, ce::SetCaptionLayerVisible& old) {
            old.visible = std::exchange(l.visible, c->visible);
        });
    }
    if (const auto* c = std::get_if<ce::SetCaptionLayerLocked>(&command)) {
        return set_layer_field(sequence, *c, [&](CaptionLayer& l, ce::SetCaptionLayerLocked& old) {
            old.locked = std::exchange(l.locked, c->locked);
        });
    }
    if (const auto* c = std::get_if<ce::AddCaptionCue>(&command)) return add_cue(sequence, *c);
    if (const auto* c = std::get_if<ce::RemoveCaptionCue>(&command)) return remove_cue(sequence, *c);
    if (const auto* c = std::get_if<ce::RestoreCaptionCue>(&command)) return restore_cue(sequence, *c);
    if (const auto* c = std::get_if<ce::UpdateCaptionCueText>(&command)) return update_cue_text(sequence, *c);
    if (const auto* c = std::get_if<ce::UpdateCaptionCueRange>(&command)) return update_cue_range(sequence, *c);
    if (const auto* c = std::get_if<ce::SetCaptionCuePosition>(&command)) return set_cue_position(sequence, *c);
    if (const auto* c = std::get_if<ce::SetCaptionCueBox>(&command)) return set_cue_box(sequence, *c);
    if (const auto* c = std::get_if<ce::SetCaptionCueStyle>(&command)) return set_cue_style(sequence, *c);
    if (const auto* c = std::get_if<ce::LinkCueToClip>(&command)) return link_cue(sequence, *c);
    if (const auto* c = std::get_if<ce::UnlinkCue>(&command)) return unlink_cue(sequence, *c);
    if (const auto* c = std::get_if<ce::AddCaptionStyle>(&command)) return add_style(sequence, *c);
    if (const auto* c = std::get_if<ce::UpdateCaptionStyle>(&command)) return update_style(sequence, *c);
    if (const auto* c = std::get_if<ce::RemoveCaptionStyle>(&command)) return remove_style(sequence, *c);
    return std::unexpected(TavikError::internal("unexpected command in dispatch_subtitle"));
}

}  // namespace tavik::state::editor
