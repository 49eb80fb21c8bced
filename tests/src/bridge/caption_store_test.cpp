// Caption documents saved as and loaded from the captions folder: file
// names, envelope form, load order whatever the listing order, refusals and
// the files that are skipped.

#include "bridge/caption_store.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "src/bridge/workspace_save.hpp"
#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

namespace tavik::bridge {
namespace {

namespace fs = std::filesystem;
namespace cap = types::caption;

types::Sequence sequence_with(std::size_t documents) {
    types::Sequence s;
    s.id = utils::Uuid::v4();
    s.name = "Seq";
    for (std::size_t i = 0; i < documents; ++i) {
        cap::CaptionDocument d = cap::CaptionDocument::create("Doc " + std::to_string(i));
        d.files.front().layers.front().cues.push_back(cap::CaptionCue::create(
            types::Time::from_rational(static_cast<std::int64_t>(i), 1), types::Time::from_rational(9, 1), "cue"));
        s.caption_documents.push_back(std::move(d));
    }
    if (documents > 0) s.active_caption_document_id = s.caption_documents.back().id;
    return s;
}

using fixtures::write_file;

void write_all(const std::vector<CaptionFileContents>& files) {
    for (const auto& [path, text] : files) write_file(path, text);
}

std::string envelope_text(const utils::Uuid& sequence_id, std::uint32_t position, const cap::CaptionDocument& d,
                          std::string_view format = "tavik-captions", std::uint32_t version = 1) {
    CaptionEnvelope e;
    e.format = std::string(format);
    e.version = version;
    e.sequence_id = sequence_id;
    e.position = position;
    e.document = d;
    return *json::to_pretty_text(e) + "\n";
}

// A project rebuilt from text: the same sequences, caption documents as the
// text gave them (here: none).
types::ProjectState emptied(const types::ProjectState& p) {
    types::ProjectState out = p;
    for (auto& s : out.sequences) {
        s.caption_documents.clear();
        s.active_caption_document_id.reset();
    }
    return out;
}

TEST(CaptionFileNames, RecognisedAndNamed) {
    const auto id = *utils::Uuid::parse("0b7d6c2e-3f41-4a55-9e0a-1c2d3e4f5a6b");
    EXPECT_EQ(caption_file_path("/p/.tavik", id), fs::path("/p/.tavik/captions/cap-0b7d6c2e-3f41-4a55-9e0a-1c2d3e4f5a6b.json"));
    EXPECT_EQ(caption_document_id(caption_file_path("/p/.tavik", id)), id);
    struct Case {
        const char* path;
        bool caption_file;
        bool has_id;
    };
    const Case cases[] = {
        {"captions/cap-0b7d6c2e-3f41-4a55-9e0a-1c2d3e4f5a6b.json", true, true},
        {"cap-0B7D6C2E3F414A559E0A1C2D3E4F5A6B.json", true, true},
        {"cap-0b7d6c2e-3f41-4a55-9e0a-1c2d3e4f5a6b.JSON", false, false},
        {"cap-1.json", true, false},
        {"cap-1.txt", false, false},
        {"notes.json", false, false},
        {"Cap-0b7d6c2e-3f41-4a55-9e0a-1c2d3e4f5a6b.json", false, false},
        {"cap-0b7d6c2e-3f41-4a55-9e0a-1c2d3e4f5a6b.json.bak", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_caption_file(c.path), c.caption_file) << c.path;
        EXPECT_EQ(caption_document_id(c.path).has_value(), c.has_id) << c.path;
    }
}

TEST(RenderCaptionFiles, OneFilePerDocumentWithItsPosition) {
    types::ProjectState project;
    project.sequences = {sequence_with(2), sequence_with(0), sequence_with(1)};
    const auto files = render_caption_files(project, "/w/.tavik");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 3U);
    const std::pair<std::size_t, std::uint32_t> owners[] = {{0, 0}, {0, 1}, {2, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& [seq, position] = owners[i];
        const cap::CaptionDocument& d = project.sequences[seq].caption_documents[position];
        EXPECT_EQ((*files)[i].first, caption_file_path("/w/.tavik", d.id));
        EXPECT_EQ((*files)[i].second, envelope_text(project.sequences[seq].id, position, d));
    }
    const std::string& text = (*files)[0].second;
    EXPECT_TRUE(text.starts_with("{\n  \"format\": \"tavik-captions\",\n  \"version\": 1,\n  \"sequence_id\": \""))
        << text;
    EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));
}

TEST(RenderCaptionFiles, UnwritableDocumentFails) {
    types::ProjectState project;
    project.sequences = {sequence_with(1)};
    project.sequences[0].caption_documents[0].files[0].layers[0].cues[0].text = "\xff";
    const auto files = render_caption_files(project, "/w");
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().kind(), BridgeError::Kind::Parse);
    EXPECT_TRUE(files.error().text().starts_with(
        "serialize caption doc " + project.sequences[0].caption_documents[0].id.to_string() + ": "))
        << files.error().text();
}

TEST(LoadCaptionDocuments, RoundTripInAnyListingOrder) {
    types::ProjectState project;
    project.sequences = {sequence_with(3), sequence_with(1), sequence_with(2)};
    std::mt19937 shuffle(7);
    for (int round = 0; round < 4; ++round) {
        test::ScratchDir dir("caption-store-order");
        auto files = *render_caption_files(project, dir.path());
        // Files written in a different order land in different directory
        // slots; the listing order then differs too.
        std::shuffle(files.begin(), files.end(), shuffle);
        write_all(files);

        types::ProjectState loaded = emptied(project);
        ASSERT_TRUE(load_caption_documents(loaded, dir.path()));
        for (std::size_t s = 0; s < project.sequences.size(); ++s) {
            EXPECT_EQ(loaded.sequences[s].caption_documents, project.sequences[s].caption_documents) << s;
            EXPECT_FALSE(loaded.sequences[s].active_caption_document_id);
        }
        fs::remove_all(dir.path() / "captions");
    }
}

TEST(LoadCaptionDocuments, PositionThenDocumentIdOrder) {
    test::ScratchDir dir("caption-store-position");
    types::ProjectState project;
    project.sequences = {sequence_with(0)};
    const utils::Uuid seq = project.sequences[0].id;
    cap::CaptionDocument low = cap::CaptionDocument::create("low id");
    low.id = *utils::Uuid::parse("00000000-0000-4000-8000-000000000001");
    cap::CaptionDocument high = cap::CaptionDocument::create("high id");
    high.id = *utils::Uuid::parse("ff000000-0000-4000-8000-000000000001");
    cap::CaptionDocument first = cap::CaptionDocument::create("position 0");
    write_file(caption_file_path(dir.path(), high.id), envelope_text(seq, 1, high));
    write_file(caption_file_path(dir.path(), low.id), envelope_text(seq, 1, low));
    write_file(caption_file_path(dir.path(), first.id), envelope_text(seq, 0, first));
    ASSERT_TRUE(load_caption_documents(project, dir.path()));
    std::vector<std::string> names;
    for (const auto& d : project.sequences[0].caption_documents) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"position 0", "low id", "high id"}));
}

TEST(LoadCaptionDocuments, FolderMissingOrEmpty) {
    test::ScratchDir dir("caption-store-empty");
    types::ProjectState project;
    project.sequences = {sequence_with(2)};
    const types::ProjectState before = project;
    ASSERT_TRUE(load_caption_documents(project, dir.path()));  // no captions folder
    EXPECT_EQ(project.sequences[0], before.sequences[0]);

    fs::create_directories(dir.path() / "captions");
    write_file(dir.path() / "captions" / "notes.json", "not json");
    write_file(dir.path() / "captions" / "cap-1.txt", "not json");
    write_file(dir.path() / "captions" / "CAP-1.json", "not json");
    ASSERT_TRUE(load_caption_documents(project, dir.path()));
    EXPECT_TRUE(project.sequences[0].caption_documents.empty());
    EXPECT_FALSE(project.sequences[0].active_caption_document_id);
}

TEST(LoadCaptionDocuments, StrayCopiesAreSkippedWithAWarning) {
    test::ScratchDir dir("caption-store-stray");
    types::ProjectState project;
    project.sequences = {sequence_with(1)};
    const cap::CaptionDocument& doc = project.sequences[0].caption_documents[0];
    const std::string text = envelope_text(project.sequences[0].id, 0, doc);
    const std::string id = doc.id.to_string();
    std::string upper = id;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const fs::path folder = dir.path() / "captions";
    write_file(caption_file_path(dir.path(), doc.id), text);
    // Copies a file manager or a sync tool leaves behind, and a file that
    // holds another document than its name says.
    write_file(folder / ("cap-" + id + " (copy).json"), text);
    write_file(folder / ("cap-" + upper + ".json"), text);
    write_file(folder / ("cap-{" + id + "}.json"), text);
    const utils::Uuid other = utils::Uuid::v4();
    write_file(caption_file_path(dir.path(), other), text);

    log::Capture logs;
    types::ProjectState loaded = emptied(project);
    ASSERT_TRUE(load_caption_documents(loaded, dir.path()));
    ASSERT_EQ(loaded.sequences[0].caption_documents.size(), 1U);
    EXPECT_EQ(loaded.sequences[0].caption_documents[0], doc);
    std::size_t warnings = 0;
    for (const log::Record& r : logs.records()) {
        if (r.level == log::Level::warn && r.target.ends_with("caption_store")) ++warnings;
    }
    EXPECT_EQ(warnings, 4U);
    EXPECT_EQ(logs.with_message("caption file for document " + id + " is named after " + other.to_string() +
                                " — skipped")
                  .size(),
              1U);
}

TEST(LoadCaptionDocuments, UnknownSequenceIsDroppedAndLoadingGoesOn) {
    test::ScratchDir dir("caption-store-unknown-seq");
    types::ProjectState project;
    project.sequences = {sequence_with(1)};
    const cap::CaptionDocument orphan = cap::CaptionDocument::create("orphan");
    const utils::Uuid missing = utils::Uuid::v4();
    write_all(*render_caption_files(project, dir.path()));
    write_file(caption_file_path(dir.path(), orphan.id), envelope_text(missing, 0, orphan));

    log::Capture logs;
    types::ProjectState loaded = emptied(project);
    ASSERT_TRUE(load_caption_documents(loaded, dir.path()));
    EXPECT_EQ(loaded.sequences[0].caption_documents, project.sequences[0].caption_documents);
    EXPECT_EQ(logs.with_message("caption file for document " + orphan.id.to_string() +
                                " references unknown sequence " + missing.to_string() + " — dropped")
                  .size(),
              1U);
}

TEST(LoadCaptionDocuments, RefusalsLeaveEverySequenceEmpty) {
    const utils::Uuid seq = utils::Uuid::v4();
    const cap::CaptionDocument d = cap::CaptionDocument::create("d");
    std::string array_form;
    {
        const std::string doc = *json::to_text(d);
        array_form = "[\"tavik-captions\", 1, \"" + seq.to_string() + "\", 0, " + doc + "]";
    }
    struct Case {
        std::string contents;
        std::string error;  // after "caption file {path}: "; empty: loads
    };
    const std::string doc_json = *json::to_text(d);
    const std::string head = "{\"format\":\"tavik-captions\",\"version\":1,\"sequence_id\":\"" + seq.to_string() + "\"";
    const Case cases[] = {
        {envelope_text(seq, 0, d, "tavik-captions", 2),
         "version 2 is newer than supported 1 — open with a newer Tavik"},
        {envelope_text(seq, 0, d, "tavik-subtitles"),
         "unknown format \"tavik-subtitles\" (expected \"tavik-captions\")"},
        {envelope_text(seq, 0, d, "tavik-captions", 0), ""},
        {array_form, ""},
        {head + ",\"position\":0,\"extra\":[1,2],\"document\":" + doc_json + "}", ""},
        {head + ",\"document\":" + doc_json + "}", "missing field `position` at line 1 column "},
        {head + ",\"position\":0,\"position\":1,\"document\":" + doc_json + "}", "duplicate field `position`"},
        {head + ",\"position\":0,\"document\":" + doc_json + "} x", "trailing characters"},
        {"{\"format\": \"tavik-captions\"", "EOF while parsing"},
    };
    for (const Case& c : cases) {
        test::ScratchDir dir("caption-store-refusal");
        types::ProjectState project;
        project.sequences = {sequence_with(2)};
        project.sequences[0].id = seq;
        const fs::path file = caption_file_path(dir.path(), d.id);
        write_file(file, c.contents);
        const auto result = load_caption_documents(project, dir.path());
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error().display() << "\n" << c.contents;
            ASSERT_EQ(project.sequences[0].caption_documents.size(), 1U);
            EXPECT_EQ(project.sequences[0].caption_documents[0], d);
            continue;
        }
        ASSERT_FALSE(result) << c.contents;
        EXPECT_EQ(result.error().kind(), BridgeError::Kind::Parse);
        const std::string prefix = "caption file " + file.string() + ": ";
        EXPECT_TRUE(result.error().text().starts_with(prefix + c.error)) << result.error().text();
        EXPECT_TRUE(project.sequences[0].caption_documents.empty());
        EXPECT_FALSE(project.sequences[0].active_caption_document_id);
    }
}

TEST(LoadCaptionDocuments, UnreadableFileIsAnIoError) {
    test::ScratchDir dir("caption-store-unreadable");
    types::ProjectState project;
    project.sequences = {sequence_with(0)};
    const fs::path file = caption_file_path(dir.path(), utils::Uuid::v4());
    fs::create_directories(file);  // a folder under a caption file's name
    const auto result = load_caption_documents(project, dir.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), BridgeError::Kind::Io);
    EXPECT_EQ(result.error().text(), "read " + file.string() + ": Is a directory");
}

TEST(EnsureActiveCaption, RepairsPerSequence) {
    types::ProjectState project;
    project.sequences = {sequence_with(2), sequence_with(2), sequence_with(0), sequence_with(1)};
    const utils::Uuid kept = project.sequences[0].active_caption_document_id.value();
    project.sequences[1].active_caption_document_id = utils::Uuid::v4();  // a removed document
    project.sequences[2].active_caption_document_id = utils::Uuid::v4();  // no documents at all
    project.sequences[3].active_caption_document_id.reset();
    ensure_active_caption_defaults(project);
    EXPECT_EQ(project.sequences[0].active_caption_document_id, kept);
    EXPECT_EQ(project.sequences[1].active_caption_document_id, project.sequences[1].caption_documents[0].id);
    EXPECT_FALSE(project.sequences[2].active_caption_document_id);
    EXPECT_EQ(project.sequences[3].active_caption_document_id, project.sequences[3].caption_documents[0].id);
}

}  // namespace
}  // namespace tavik::bridge
