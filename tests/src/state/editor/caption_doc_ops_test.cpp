// The caption document commands through the whole editor: documents,
// files, layers, cues, styles and formats; cue drags on ASS and SRT files;
// linked cues; version counting; and, over random sequences and random
// commands of both caption families, the editor's promises: a refusal
// changes nothing, the inverse list restores the start, a replay of the
// recorded command makes the same ids.

#include "state/editor/caption_doc_ops.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "caption/ass/parse.hpp"
#include "caption/ass/write.hpp"
#include "caption/io/srt_file.hpp"
#include "edit/edit_command.hpp"
#include "sequence/tracks_delta.hpp"
#include "src/state/editor/planner_test_support.hpp"
#include "src/state/editor/support/caption_commands.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/dispatch.hpp"

namespace tavik::state::editor {
namespace {

namespace ce = commands::edit;
using planner_test::expect_round_trip;
using planner_test::message_of;
using planner_test::undo;
using test::editor::json_text;
using test::editor::other_id;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::Time;
using types::TrackType;
using types::caption::CaptionCue;
using types::caption::CaptionDocument;
using types::caption::CaptionFile;
using types::caption::CaptionLayer;
using types::caption::cue_anchor::LinkedToClip;

void expect_refused_unchanged(const types::Sequence& start, const EditCommand& command, const std::string& message) {
    auto s = start;
    EXPECT_EQ(message_of(SequenceEditor::apply(s, command)), message);
    EXPECT_TRUE(s == start);  // versions included
}

// V1: a media clip at 10-20 s playing source 4-14 s, and a title at 20-21 s;
// at 25 fps. Document 0 ("Captions", active) has one file with one layer
// holding an absolute cue at 1-2 s and a cue linked to source 5-6 s (so at
// 11-12 s).
struct CaptionDocFixture {
    types::Sequence sequence;
    utils::Uuid video, media, title, doc, file, layer, absolute, linked;
};

CaptionDocFixture caption_doc_fixture() {
    SequenceBuilder b(25.0);
    CaptionDocFixture f;
    f.video = b.track(TrackType::Video);
    f.media = b.media(f.video, sec(10), sec(20), sec(4));
    f.title = b.text(f.video, sec(20), sec(21));
    f.absolute = b.cue(sec(1), sec(2));
    f.linked = b.cue(sec(11), sec(12), f.media);
    f.sequence = b.build();
    const auto& d = f.sequence.caption_documents.front();
    f.doc = d.id;
    f.file = d.files.front().id;
    f.layer = d.files.front().layers.front().id;
    return f;
}

const CaptionDocument& doc_of(const types::Sequence& s, const utils::Uuid& id) {
    for (const auto& d : s.caption_documents) {
        if (d.id == id) return d;
    }
    throw std::logic_error("no such document");
}

const CaptionCue& cue_of(const types::Sequence& s, const utils::Uuid& id) {
    for (const auto& d : s.caption_documents) {
        for (const auto& f : d.files) {
            for (const auto& l : f.layers) {
                for (const auto& c : l.cues) {
                    if (c.id == id) return c;
                }
            }
        }
    }
    throw std::logic_error("no such cue");
}

CaptionDocument named_document(const std::string& name) {
    auto d = CaptionDocument::create(name);
    d.id = other_id("doc " + name);
    return d;
}

// ---- documents ---------------------------------------------------------------

TEST(CaptionDocumentCommands, AddedDocumentBecomesActiveOnlyWhenNoneIs) {
    types::Sequence empty = SequenceBuilder(25.0).build();
    auto inverse = expect_round_trip(empty, ce::AddCaptionDocument{"Subtitles", "de"});
    ASSERT_EQ(inverse.size(), 1u);
    ASSERT_EQ(empty.caption_documents.size(), 1u);
    const auto& d = empty.caption_documents[0];
    EXPECT_EQ(std::get<ce::RemoveCaptionDocument>(inverse.at(0)).document_id, d.id);
    EXPECT_EQ(empty.active_caption_document_id, d.id);
    EXPECT_EQ(d.name, "Subtitles");
    ASSERT_EQ(d.files.size(), 1u);
    EXPECT_EQ(d.active_file_id, d.files[0].id);
    EXPECT_EQ(d.files[0].language, "de");
    EXPECT_EQ(d.styles.size(), 1u);
    EXPECT_EQ(d.document_version, 0u);

    auto f = caption_doc_fixture();
    expect_round_trip(f.sequence, ce::AddCaptionDocument{"More", std::nullopt});
    EXPECT_EQ(f.sequence.active_caption_document_id, f.doc);

    // Documents without an active one: the new one takes it, and undo gives
    // it back to nobody rather than to the first document.
    auto g = caption_doc_fixture();
    g.sequence.active_caption_document_id.reset();
    inverse = expect_round_trip(g.sequence, ce::AddCaptionDocument{"More", std::nullopt});
    EXPECT_EQ(inverse.size(), 2u);
}

TEST(CaptionDocumentCommands, ReplayedAdditionsMakeTheSameIds) {
    auto f = caption_doc_fixture();
    const EditCommand adds[] = {
        ce::AddCaptionDocument{"Again", std::nullopt},
        ce::AddCaptionLayer{f.doc, f.file, "Signs"},
        ce::AddCaptionCue{f.doc, f.file, f.layer, sec(3), sec(4), "same", std::nullopt, std::nullopt},
    };
    for (const auto& add : adds) {
        SCOPED_TRACE(ce::to_debug_string(add));
        auto a = f.sequence;
        auto b = f.sequence;
        auto ra = SequenceEditor::apply(a, add);
        ASSERT_TRUE(ra && SequenceEditor::apply(b, add));
        EXPECT_EQ(json_text(a), json_text(b));
        // Undo and redo: the same object again, so later commands naming it
        // still find it. A second addition is another object.
        undo(a, *ra);
        ASSERT_TRUE(SequenceEditor::apply(a, add));
        EXPECT_EQ(json_text(a), json_text(b));
        ASSERT_TRUE(SequenceEditor::apply(a, add));
        EXPECT_NE(json_text(a), json_text(b));
    }
    // Two identical cues in one layer keep distinct ids.
    auto s = f.sequence;
    ASSERT_TRUE(SequenceEditor::apply(s, adds[2]));
    ASSERT_TRUE(SequenceEditor::apply(s, adds[2]));
    const auto& cues = s.caption_documents[0].files[0].layers[0].cues;
    ASSERT_EQ(cues.size(), 4u);
    EXPECT_NE(cues[2].id, cues[3].id);
}

TEST(CaptionDocumentCommands, RemovingTheActiveDocumentHandsActivityOn) {
    auto f = caption_doc_fixture();
    f.sequence.caption_documents.push_back(named_document("B"));
    f.sequence.caption_documents.push_back(named_document("C"));
    const auto b = f.sequence.caption_documents[1].id;
    const auto c = f.sequence.caption_documents[2].id;
    f.sequence.active_caption_document_id = b;

    auto s = f.sequence;
    ASSERT_TRUE(SequenceEditor::apply(s, ce::RemoveCaptionDocument{b}));
    EXPECT_EQ(s.active_caption_document_id, f.doc);
    ASSERT_TRUE(SequenceEditor::apply(s, ce::RemoveCaptionDocument{c}));
    EXPECT_EQ(s.active_caption_document_id, f.doc);
    ASSERT_TRUE(SequenceEditor::apply(s, ce::RemoveCaptionDocument{f.doc}));
    EXPECT_TRUE(s.caption_documents.empty());
    EXPECT_FALSE(s.active_caption_document_id);
}

// The inverse names the removed document's name and first language, then
// one import per file into the removed id; the undo history restores the
// document itself.
TEST(CaptionDocumentCommands, RemovalAnswersTheAddAndImportsOfItsFiles) {
    auto f = caption_doc_fixture();
    auto& d = f.sequence.caption_documents[0];
    d.files[0].language = "en";
    auto second = CaptionFile::create("Second");
    second.id = other_id("second file");
    d.files.push_back(second);
    const auto removed = d;

    auto r = SequenceEditor::apply(f.sequence, ce::RemoveCaptionDocument{f.doc});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 3u);
    const auto& add = std::get<ce::AddCaptionDocument>(r->at(0));
    EXPECT_EQ(add.name, "Captions");
    EXPECT_EQ(add.language, "en");
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& import = std::get<ce::ImportCaptionFile>(r->at(i + 1));
        EXPECT_EQ(import.document_id, f.doc);
        EXPECT_EQ(import.file, removed.files[i]);
    }

    auto bare = SequenceBuilder(25.0).build();
    auto doc = named_document("Bare");
    doc.files.clear();
    bare.caption_documents.push_back(doc);
    r = SequenceEditor::apply(bare, ce::RemoveCaptionDocument{doc.id});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_FALSE(std::get<ce::AddCaptionDocument>(r->at(0)).language);
}

TEST(CaptionDocumentCommands, ActiveDocumentIsSetOrCleared) {
    auto f = caption_doc_fixture();
    auto inverse = expect_round_trip(f.sequence, ce::SetActiveCaptionDocument{std::nullopt});
    EXPECT_FALSE(f.sequence.active_caption_document_id);
    EXPECT_EQ(std::get<ce::SetActiveCaptionDocument>(inverse.at(0)).document_id, f.doc);
    expect_round_trip(f.sequence, ce::SetActiveCaptionDocument{f.doc});
    expect_refused_unchanged(f.sequence, ce::SetActiveCaptionDocument{other_id()},
                             "Caption document not found: " + other_id().to_string());
}

// ---- files -------------------------------------------------------------------

TEST(CaptionDocumentCommands, ImportedFileBecomesActiveWithoutWarnings) {
    auto f = caption_doc_fixture();
    auto file = CaptionFile::create("Imported");
    file.id = other_id("imported");
    file.import_warnings.push_back({1, caption::WarningKind::UnknownStyleRef, "Nope"});
    auto inverse = expect_round_trip(f.sequence, ce::ImportCaptionFile{f.doc, file});
    const auto& d = doc_of(f.sequence, f.doc);
    ASSERT_EQ(d.files.size(), 2u);
    EXPECT_EQ(d.active_file_id, file.id);
    EXPECT_TRUE(d.files[1].import_warnings.empty());
    EXPECT_EQ(d.document_version, 1u);
    EXPECT_EQ(std::get<ce::RemoveCaptionFile>(inverse.at(0)).file_id, file.id);
}

TEST(CaptionDocumentCommands, RemovingTheActiveFileHandsActivityToTheFirst) {
    auto f = caption_doc_fixture();
    auto& d = f.sequence.caption_documents[0];
    auto second = CaptionFile::create("Second");
    second.id = other_id("second");
    d.files.push_back(second);
    d.active_file_id = second.id;

    auto s = f.sequence;
    // Removing the active file, the last one: undo imports it back, active.
    auto inverse = expect_round_trip(s, ce::RemoveCaptionFile{f.doc, second.id});
    EXPECT_EQ(doc_of(s, f.doc).active_file_id, f.file);
    EXPECT_EQ(std::get<ce::ImportCaptionFile>(inverse.at(0)).file, second);

    s.caption_documents[0].active_file_id = f.file;
    ASSERT_TRUE(SequenceEditor::apply(s, ce::RemoveCaptionFile{f.doc, f.file}));
    EXPECT_TRUE(doc_of(s, f.doc).files.empty());
    EXPECT_FALSE(doc_of(s, f.doc).active_file_id);
    expect_refused_unchanged(s, ce::RemoveCaptionFile{f.doc, f.file}, "Caption file not found: " + f.file.to_string());
}

// ---- layers ------------------------------------------------------------------

TEST(CaptionDocumentCommands, LayersAreRestoredInPlaceAndReorderedByKeyOnly) {
    auto f = caption_doc_fixture();
    auto second = CaptionLayer::create("Second");
    second.id = other_id("second layer");
    f.sequence.caption_documents[0].files[0].layers.push_back(second);

    auto removed = f.sequence;
    auto inverse = expect_round_trip(removed, ce::RemoveCaptionLayer{f.doc, f.file, f.layer});
    ASSERT_EQ(inverse.size(), 1u);
    const auto& restore = std::get<ce::RestoreCaptionLayer>(inverse.at(0));
    EXPECT_EQ(restore.index.value, 0u);
    EXPECT_EQ(restore.layer.id, f.layer);

    auto s = f.sequence;
    auto third = CaptionLayer::create("Third");
    third.id = other_id("third layer");
    ASSERT_TRUE(SequenceEditor::apply(s, ce::RestoreCaptionLayer{f.doc, f.file, ce::Index{9}, third}));
    EXPECT_EQ(s.caption_documents[0].files[0].layers.back().id, third.id);

    inverse = expect_round_trip(f.sequence, ce::ReorderCaptionLayer{f.doc, f.file, f.layer, 7});
    ASSERT_EQ(inverse.size(), 1u);
    const auto& layers = f.sequence.caption_documents[0].files[0].layers;
    EXPECT_EQ(layers[0].id, f.layer);
    EXPECT_EQ(layers[0].z_index, 7);
    EXPECT_EQ(std::get<ce::ReorderCaptionLayer>(inverse.at(0)).new_z, 0);

    expect_round_trip(f.sequence, ce::SetCaptionLayerVisible{f.doc, f.file, f.layer, false});
    expect_round_trip(f.sequence, ce::SetCaptionLayerLocked{f.doc, f.file, f.layer, true});
    // Locked and hidden layers still take edits.
    expect_round_trip(f.sequence, ce::AddCaptionCue{f.doc, f.file, f.layer, sec(5), sec(6), "x", std::nullopt,
                                                    std::nullopt});
}

// ---- cues --------------------------------------------------------------------

TEST(CaptionDocumentCommands, LookupsNameWhatIsMissing) {
    auto f = caption_doc_fixture();
    const auto x = other_id();
    const std::string xs = x.to_string();
    expect_refused_unchanged(f.sequence, ce::RenameCaptionDocument{x, "n"}, "Caption document not found: " + xs);
    expect_refused_unchanged(f.sequence, ce::AddCaptionLayer{f.doc, x, "n"}, "Caption file not found: " + xs);
    expect_refused_unchanged(f.sequence, ce::SetCaptionLayerVisible{f.doc, f.file, x, true},
                             "Caption layer not found: " + xs);
    expect_refused_unchanged(f.sequence, ce::UpdateCaptionCueText{f.doc, x, "t"}, "Caption cue not found: " + xs);
    expect_refused_unchanged(f.sequence, ce::UpdateCaptionCueText{x, f.absolute, "t"},
                             "Caption document not found: " + xs);
    expect_refused_unchanged(f.sequence, ce::RemoveCaptionCue{f.doc, x}, "Caption cue not found: " + xs);
    expect_refused_unchanged(f.sequence, ce::RestoreCaptionCue{f.doc, f.file, x, ce::Index{0}, CaptionCue{}},
                             "Caption layer not found: " + xs);
    expect_refused_unchanged(f.sequence, ce::RemoveCaptionStyle{f.doc, x}, "Caption style not found: " + xs);
    types::caption::CaptionStyle style;
    style.id = x;
    expect_refused_unchanged(f.sequence, ce::UpdateCaptionStyle{f.doc, style}, "Caption style not found: " + xs);
    expect_refused_unchanged(f.sequence, ce::SetCaptionFileFormat{f.doc, x, types::caption::CaptionFormat::Ass},
                             "Caption file not found: " + xs);
    expect_refused_unchanged(f.sequence, ce::SetCaptionCueBox{f.doc, x, 1.0, 1.0}, "Caption cue not found: " + xs);
}

TEST(CaptionDocumentCommands, CuesAreRemovedAndRestoredInPlace) {
    auto f = caption_doc_fixture();
    auto removed = f.sequence;
    auto inverse = expect_round_trip(removed, ce::RemoveCaptionCue{f.doc, f.absolute});
    const auto& restore = std::get<ce::RestoreCaptionCue>(inverse.at(0));
    EXPECT_EQ(restore.file_id, f.file);
    EXPECT_EQ(restore.layer_id, f.layer);
    EXPECT_EQ(restore.index.value, 0u);

    auto cue = CaptionCue::create(sec(30), sec(31), "late");
    cue.id = other_id("late");
    ASSERT_TRUE(SequenceEditor::apply(f.sequence, ce::RestoreCaptionCue{f.doc, f.file, f.layer, ce::Index{40}, cue}));
    EXPECT_EQ(f.sequence.caption_documents[0].files[0].layers[0].cues.back().id, cue.id);

    expect_round_trip(f.sequence, ce::UpdateCaptionCueText{f.doc, f.absolute, "new text"});
    expect_round_trip(f.sequence, ce::SetCaptionCueStyle{f.doc, f.absolute, other_id("style")});
    expect_round_trip(f.sequence, ce::SetCaptionCueBox{f.doc, f.absolute, 300.0, std::nullopt});
}

TEST(CaptionDocumentCommands, CueRangesFollowTheRangeRule) {
    auto f = caption_doc_fixture();
    const std::string rule = "Caption cue range must have a non-negative start and positive duration";
    expect_refused_unchanged(f.sequence, ce::UpdateCaptionCueRange{f.doc, f.absolute, sec(2), sec(2)}, rule);
    expect_refused_unchanged(f.sequence, ce::UpdateCaptionCueRange{f.doc, f.absolute, sec(-1), sec(2)}, rule);
    expect_refused_unchanged(f.sequence, ce::UpdateCaptionCueRange{f.doc, f.absolute, sec(3), sec(2)}, rule);
    // The rule comes before the lookup.
    expect_refused_unchanged(f.sequence, ce::UpdateCaptionCueRange{f.doc, other_id(), sec(2), sec(2)}, rule);
    expect_refused_unchanged(f.sequence, ce::UpdateCaptionCueRange{f.doc, f.linked, sec(19), sec(21)},
                             "Linked caption cues must remain inside their source clip");

    auto inverse = expect_round_trip(f.sequence, ce::UpdateCaptionCueRange{f.doc, f.absolute, sec(3), sec(5)});
    ASSERT_EQ(inverse.size(), 1u);
    EXPECT_EQ(cue_of(f.sequence, f.absolute).start, sec(3));

    // A linked cue gets a new anchor and two inverses.
    inverse = expect_round_trip(f.sequence, ce::UpdateCaptionCueRange{f.doc, f.linked, sec(13), sec(15)});
    ASSERT_EQ(inverse.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ce::UpdateCaptionCueRange>(inverse.at(0)));
    const auto& relink = std::get<ce::LinkCueToClip>(inverse.at(1));
    EXPECT_EQ(relink.offset_in, sec(5));
    EXPECT_EQ(relink.offset_out, sec(6));
    const auto& moved = cue_of(f.sequence, f.linked);
    EXPECT_EQ(moved.start, sec(13));
    EXPECT_EQ(moved.end, sec(15));
    EXPECT_EQ(moved.anchor, (types::caption::CueAnchor{LinkedToClip{f.media, sec(7), sec(9)}}));
}

// Cues read from files sit on their own millisecond grid; the editor would
// snap an inverse range to frames, so such a cue is put back whole.
TEST(CaptionDocumentCommands, CuesOffTheFrameGridComeBackExactly) {
    auto f = caption_doc_fixture();
    auto& cue = f.sequence.caption_documents[0].files[0].layers[0].cues[0];
    cue.start = Time::from_rational(1234, 1000);
    cue.end = Time::from_rational(2501, 1000);
    auto inverse = expect_round_trip(f.sequence, ce::UpdateCaptionCueRange{f.doc, f.absolute, sec(3), sec(5)});
    ASSERT_EQ(inverse.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ce::RemoveCaptionCue>(inverse.at(0)));
    EXPECT_TRUE(std::holds_alternative<ce::RestoreCaptionCue>(inverse.at(1)));
    expect_round_trip(f.sequence, ce::LinkCueToClip{f.doc, f.absolute, f.media, sec(4), sec(5)});
}

TEST(CaptionDocumentCommands, LinkingNeedsAMediaClipAndAForwardSpan) {
    auto f = caption_doc_fixture();
    const std::string rule = "Caption anchor requires an existing media clip and a positive source range";
    expect_refused_unchanged(f.sequence, ce::LinkCueToClip{f.doc, f.absolute, f.title, sec(0), sec(1)}, rule);
    expect_refused_unchanged(f.sequence, ce::LinkCueToClip{f.doc, f.absolute, other_id(), sec(0), sec(1)}, rule);
    expect_refused_unchanged(f.sequence, ce::LinkCueToClip{f.doc, f.absolute, f.media, sec(5), sec(5)}, rule);
    expect_refused_unchanged(f.sequence, ce::LinkCueToClip{f.doc, f.absolute, f.media, sec(-1), sec(5)}, rule);
    expect_refused_unchanged(f.sequence, ce::LinkCueToClip{f.doc, other_id(), f.media, sec(5), sec(6)},
                             "Caption cue not found: " + other_id().to_string());

    // Linking moves the absolute cue to the clip: +1 for the command, +1 for
    // the move. Undo puts it back where it was, absolute.
    auto s = f.sequence;
    auto inverse = expect_round_trip(s, ce::LinkCueToClip{f.doc, f.absolute, f.media, sec(7), sec(8)});
    EXPECT_EQ(cue_of(s, f.absolute).start, sec(13));
    EXPECT_EQ(cue_of(s, f.absolute).end, sec(14));
    EXPECT_EQ(doc_of(s, f.doc).document_version, 2u);
    EXPECT_TRUE(std::holds_alternative<ce::UnlinkCue>(inverse.at(0)));

    // Relinking a linked cue answers its old anchor.
    inverse = expect_round_trip(f.sequence, ce::LinkCueToClip{f.doc, f.linked, f.media, sec(8), sec(9)});
    ASSERT_EQ(inverse.size(), 1u);
    EXPECT_EQ(std::get<ce::LinkCueToClip>(inverse.at(0)).offset_in, sec(5));
}

TEST(CaptionDocumentCommands, UnlinkingKeepsTheCueWhereItIs) {
    auto f = caption_doc_fixture();
    auto inverse = expect_round_trip(f.sequence, ce::UnlinkCue{f.doc, f.linked});
    EXPECT_TRUE(std::holds_alternative<ce::LinkCueToClip>(inverse.at(0)));
    const auto& c = cue_of(f.sequence, f.linked);
    EXPECT_EQ(c.start, sec(11));
    EXPECT_TRUE(std::holds_alternative<types::caption::cue_anchor::Absolute>(c.anchor));

    inverse = expect_round_trip(f.sequence, ce::UnlinkCue{f.doc, f.absolute});
    ASSERT_EQ(inverse.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ce::UnlinkCue>(inverse.at(0)));
}

// ---- styles and format -------------------------------------------------------

TEST(CaptionDocumentCommands, StylesKeepTheirOrderThroughUndo) {
    auto f = caption_doc_fixture();
    auto& styles = f.sequence.caption_documents[0].styles;
    for (int i = 0; i < 3; ++i) {
        auto st = types::caption::default_caption("S" + std::to_string(i));
        st.id = other_id("style" + std::to_string(i));
        styles.push_back(st);
    }
    const auto middle = styles[1].id;
    auto inverse = expect_round_trip(f.sequence, ce::RemoveCaptionStyle{f.doc, middle});
    EXPECT_EQ(std::get<ce::AddCaptionStyle>(inverse.at(0)).style.id, middle);

    auto changed = styles[2];
    changed.font_size = 99;
    expect_round_trip(f.sequence, ce::UpdateCaptionStyle{f.doc, changed});
    EXPECT_EQ(styles[2].font_size, 99u);
    auto added = types::caption::default_caption("New");
    added.id = other_id("new style");
    expect_round_trip(f.sequence, ce::AddCaptionStyle{f.doc, added});
    expect_round_trip(f.sequence, ce::SetCaptionFileFormat{f.doc, f.file, types::caption::CaptionFormat::Vtt});
}

TEST(CaptionDocumentCommands, EveryContentChangeRaisesTheVersionOnceBoxAndPositionNone) {
    auto f = caption_doc_fixture();
    auto style = types::caption::default_caption("S");
    style.id = other_id("style");
    f.sequence.caption_documents[0].styles.push_back(style);
    auto file = CaptionFile::create("F");
    file.id = other_id("file");
    auto layer = CaptionLayer::create("L");
    layer.id = other_id("layer");
    auto cue = CaptionCue::create(sec(3), sec(4), "c");
    cue.id = other_id("cue");
    const std::pair<EditCommand, std::uint64_t> cases[] = {
        {ce::RenameCaptionDocument{f.doc, "N"}, 1},
        {ce::ImportCaptionFile{f.doc, file}, 1},
        {ce::SetCaptionFileFormat{f.doc, f.file, types::caption::CaptionFormat::Sbv}, 1},
        {ce::AddCaptionLayer{f.doc, f.file, "L"}, 1},
        {ce::RemoveCaptionLayer{f.doc, f.file, f.layer}, 1},
        {ce::RestoreCaptionLayer{f.doc, f.file, ce::Index{0}, layer}, 1},
        {ce::ReorderCaptionLayer{f.doc, f.file, f.layer, 2}, 1},
        {ce::SetCaptionLayerVisible{f.doc, f.file, f.layer, false}, 1},
        {ce::SetCaptionLayerLocked{f.doc, f.file, f.layer, true}, 1},
        {ce::AddCaptionCue{f.doc, f.file, f.layer, sec(3), sec(4), "c", std::nullopt, std::nullopt}, 1},
        {ce::UpdateCaptionCueText{f.doc, f.absolute, "t"}, 1},
        {ce::UpdateCaptionCueRange{f.doc, f.absolute, sec(3), sec(4)}, 1},
        {ce::RemoveCaptionCue{f.doc, f.absolute}, 1},
        {ce::RestoreCaptionCue{f.doc, f.file, f.layer, ce::Index{0}, cue}, 1},
        {ce::SetCaptionCueStyle{f.doc, f.absolute, std::nullopt}, 1},
        {ce::UnlinkCue{f.doc, f.linked}, 1},
        {ce::LinkCueToClip{f.doc, f.linked, f.media, sec(5), sec(6)}, 1},  // already there
        {ce::AddCaptionStyle{f.doc, style}, 1},
        {ce::UpdateCaptionStyle{f.doc, style}, 1},
        {ce::RemoveCaptionStyle{f.doc, style.id}, 1},
        {ce::SetCaptionCueBox{f.doc, f.absolute, 10.0, 10.0}, 0},
        {ce::SetCaptionCuePosition{.document_id = f.doc, .cue_id = f.absolute, .margin_l = 5, .margin_v = 5}, 0},
    };
    for (const auto& [command, bump] : cases) {
        SCOPED_TRACE(ce::to_debug_string(command));
        auto s = f.sequence;
        ASSERT_TRUE(SequenceEditor::apply(s, command));
        EXPECT_EQ(doc_of(s, f.doc).document_version, bump);
    }
}

// ---- cue positions -----------------------------------------------------------

constexpr std::string_view kAss =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 1920\n"
    "PlayResY: 1080\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,48,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,{\\an7\\pos(10,10)}Hello {\\i1}there\n"
    "Dialogue: 0,0:00:04.00,0:00:06.00,Default,,0,0,0,,{\\move(0,0,100,100,0,1000)}Moving\n";

struct Imported {
    types::Sequence sequence;
    utils::Uuid doc;
    std::vector<utils::Uuid> cues;
};

Imported imported(const CaptionFile& file) {
    auto f = caption_doc_fixture();
    Imported out{f.sequence, f.doc, {}};
    auto r = SequenceEditor::apply(out.sequence, ce::ImportCaptionFile{f.doc, file});
    EXPECT_TRUE(r) << message_of(r);
    for (const auto& layer : file.layers) {
        for (const auto& c : layer.cues) out.cues.push_back(c.id);
    }
    return out;
}

TEST(CaptionCuePositions, DragOnAnAssFileRewritesThePosInScriptPixels) {
    auto file = caption::ass::parse_ass_text("Styled", kAss);
    ASSERT_TRUE(file) << file.error().to_string();
    auto in = imported(*file);
    ASSERT_EQ(in.cues.size(), 2u);
    const auto before = json_text(in.sequence);

    const ce::SetCaptionCuePosition drag{.document_id = in.doc, .cue_id = in.cues[0], .margin_l = 100, .margin_v = 80};
    auto inverse = expect_round_trip(in.sequence, drag);
    const auto& cue = cue_of(in.sequence, in.cues[0]);
    EXPECT_EQ(cue.text, "{\\an7\\pos(100,1000)}Hello {\\i1}there");
    EXPECT_EQ(cue.margin_l, 100);
    EXPECT_EQ(cue.margin_v, 80);
    EXPECT_FALSE(cue.margin_r);
    EXPECT_EQ(doc_of(in.sequence, in.doc).document_version, 1u);  // the import only
    const auto& old = std::get<ce::SetCaptionCuePosition>(inverse.at(0));
    EXPECT_EQ(old.raw_text, "{\\an7\\pos(10,10)}Hello {\\i1}there");
    EXPECT_FALSE(old.cue_local_time_secs);

    const auto written = caption::ass::write_ass_text(doc_of(in.sequence, in.doc).files.back());
    EXPECT_NE(written.find("{\\an7\\pos(100,1000)}Hello {\\i1}there"), std::string::npos) << written;
    EXPECT_NE(json_text(in.sequence), before);

    // An exact margin within half a pixel refines the whole one; a \move is
    // shifted so that it passes the point at the given time (half-way here).
    const ce::SetCaptionCuePosition exact{.document_id = in.doc,
                                          .cue_id = in.cues[0],
                                          .margin_l = 100,
                                          .margin_v = 80,
                                          .margin_l_exact = 100.25,
                                          .margin_v_exact = 81.0};
    auto s = in.sequence;
    ASSERT_TRUE(SequenceEditor::apply(s, exact));
    EXPECT_EQ(cue_of(s, in.cues[0]).text, "{\\an7\\pos(100.25,1000)}Hello {\\i1}there");

    const ce::SetCaptionCuePosition along{.document_id = in.doc,
                                          .cue_id = in.cues[1],
                                          .margin_l = 100,
                                          .margin_v = 80,
                                          .cue_local_time_secs = 0.5};
    expect_round_trip(in.sequence, along);
    EXPECT_EQ(cue_of(in.sequence, in.cues[1]).text, "{\\move(50,950,150,1050,0,1000)}Moving");
    // Without a time only a \pos is rewritten; a \move stays.
    s = in.sequence;
    ASSERT_TRUE(SequenceEditor::apply(
        s, ce::SetCaptionCuePosition{.document_id = in.doc, .cue_id = in.cues[1], .margin_l = 1, .margin_v = 1}));
    EXPECT_EQ(cue_of(s, in.cues[1]).text, "{\\move(50,950,150,1050,0,1000)}Moving");
    EXPECT_EQ(cue_of(s, in.cues[1]).margin_l, 1);
}

TEST(CaptionCuePositions, DragOnAnSrtFileUsesPercentOfTheDefaultPlayResolution) {
    auto file = caption::io::parse_srt_text("English", "1\n00:00:01,000 --> 00:00:02,500\n{\\pos(10,10)}Hello\n\n"
                                                       "2\n00:00:03,000 --> 00:00:04,000\nPlain\n");
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_FALSE(file->script_info);
    auto in = imported(*file);
    ASSERT_EQ(in.cues.size(), 2u);

    expect_round_trip(in.sequence,
                      ce::SetCaptionCuePosition{.document_id = in.doc, .cue_id = in.cues[0], .margin_l = 50, .margin_v = 10});
    EXPECT_EQ(cue_of(in.sequence, in.cues[0]).text, "{\\pos(192,259.2)}Hello");
    const auto written = caption::io::write_srt_text(doc_of(in.sequence, in.doc).files.back());
    EXPECT_NE(written.find("{\\pos(192,259.2)}Hello"), std::string::npos) << written;

    // No placement to rewrite: only the margins change.
    expect_round_trip(in.sequence,
                      ce::SetCaptionCuePosition{.document_id = in.doc, .cue_id = in.cues[1], .margin_l = 50, .margin_v = 10});
    EXPECT_EQ(cue_of(in.sequence, in.cues[1]).text, "Plain");
    EXPECT_EQ(cue_of(in.sequence, in.cues[1]).margin_v, 10);
}

TEST(CaptionCuePositions, OneMarginOrRawTextLeavesTheDragAlone) {
    auto file = caption::ass::parse_ass_text("Styled", kAss);
    ASSERT_TRUE(file);
    auto in = imported(*file);
    auto& cue = in.sequence.caption_documents[0].files.back().layers[0].cues[0];
    cue.margin_v = 30;
    cue.margin_r = 7;
    const std::string text = cue.text;

    auto inverse = expect_round_trip(
        in.sequence, ce::SetCaptionCuePosition{.document_id = in.doc, .cue_id = in.cues[0], .margin_l = 100});
    const auto& moved = cue_of(in.sequence, in.cues[0]);
    EXPECT_EQ(moved.text, text);
    EXPECT_EQ(moved.margin_l, 100);
    EXPECT_FALSE(moved.margin_v || moved.margin_r || moved.margin_l_exact || moved.margin_v_exact);

    expect_round_trip(in.sequence, ce::SetCaptionCuePosition{.document_id = in.doc,
                                                             .cue_id = in.cues[0],
                                                             .margin_l = 100,
                                                             .margin_v = 80,
                                                             .raw_text = std::string("{\\pos(1,2)}Typed")});
    EXPECT_EQ(cue_of(in.sequence, in.cues[0]).text, "{\\pos(1,2)}Typed");
}

// Undoing a move that left the text alone must not drag it with the old
// margins.
TEST(CaptionCuePositions, UndoOfAMarginChangeKeepsTheText) {
    auto file = caption::ass::parse_ass_text("Styled", kAss);
    ASSERT_TRUE(file);
    auto in = imported(*file);
    ASSERT_TRUE(SequenceEditor::apply(
        in.sequence, ce::SetCaptionCuePosition{.document_id = in.doc, .cue_id = in.cues[0], .margin_l = 100, .margin_v = 80}));
    // The drag moved \pos to (100,1000); now only the right margin changes.
    auto inverse = expect_round_trip(
        in.sequence, ce::SetCaptionCuePosition{.document_id = in.doc, .cue_id = in.cues[0], .margin_r = 3});
    EXPECT_EQ(std::get<ce::SetCaptionCuePosition>(inverse.at(0)).raw_text, "{\\an7\\pos(100,1000)}Hello {\\i1}there");
}

// ---- properties over random edits ---------------------------------------------

bool exempt(const EditCommand& c) { return std::holds_alternative<ce::RemoveCaptionDocument>(c); }

TEST(CaptionCommandProperties, RandomEditsUndoExactlyReplayAlikeAndRefusalsChangeNothing) {
    int successes = 0;
    int refusals = 0;
    std::set<std::string> applied;  // kinds that succeeded at least once
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        const types::Sequence start = test::editor::random_captioned_sequence(seed);
        test::editor::CaptionCommandDice dice(seed);
        types::Sequence s = start;
        std::vector<InverseList> history;
        for (int step = 0; step < 60; ++step) {
            const EditCommand command = test::editor::random_caption_command(s, dice);
            ASSERT_FALSE(exempt(command));
            const std::string context = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " " +
                                        ce::to_debug_string(command);
            const types::Sequence before = s;
            auto r = SequenceEditor::apply(s, command);
            if (!r) {
                ++refusals;
                ASSERT_NE(r.error().as<error_kind::EditRejected>(), nullptr) << context << ": " << r.error().to_string();
                ASSERT_TRUE(s == before) << context;
                continue;
            }
            ++successes;
            applied.emplace(ce::kind_name(command));
            // The inverse list restores the sequence.
            auto undone = s;
            for (std::size_t i = 0; i < r->size(); ++i) {
                auto u = SequenceEditor::apply(undone, (*r)[i]);
                ASSERT_TRUE(u) << context << " inverse " << i << ": " << message_of(u);
            }
            ASSERT_EQ(json_text(undone), json_text(before)) << context;
            // The recorded command, ids written back, replays to the same
            // sequence (redo, a peer's replay).
            EditCommand recorded = command;
            commands::sequence::record_replay_ids(recorded, r->empty() ? nullptr : &r->front());
            auto replayed = before;
            ASSERT_TRUE(SequenceEditor::apply(replayed, recorded)) << context;
            ASSERT_EQ(json_text(replayed), json_text(s)) << context;
            // And it survives the JSON form the history keeps.
            auto written = ce::write_edit_command(recorded);
            ASSERT_TRUE(written) << context;
            history.push_back(std::move(*r));
        }
        // Undoing the whole walk, last edit first, gives back the start.
        for (auto it = history.rbegin(); it != history.rend(); ++it) {
            for (const auto& step : *it) ASSERT_TRUE(SequenceEditor::apply(s, step)) << "seed " << seed;
        }
        ASSERT_EQ(json_text(s), json_text(start)) << "seed " << seed;
    }
    // The walk must exercise both outcomes, or it proves nothing.
    EXPECT_GT(successes, 1000);
    EXPECT_GT(refusals, 100);
    // Every kind of both families but the document removal.
    EXPECT_EQ(applied.size(), 11u + 25u) << [&] {
        std::string names;
        for (const auto& n : applied) names += n + " ";
        return names;
    }();
}

}  // namespace
}  // namespace tavik::state::editor
