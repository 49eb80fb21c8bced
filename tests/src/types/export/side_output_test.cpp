// The caption file written beside an exported video: when there is one, its
// name, its refusals, and its content as ffmpeg reads it.

#include "types/export/side_output.hpp"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "src/types/export/export_test_values.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::types::export_ {
namespace {

// A sequence whose active document's active file holds three cues.
SequenceSnapshot captioned() {
    SequenceSnapshot s;
    s.sequence.id = utils::Uuid::v4();
    s.sequence.fps = 25;
    auto document = caption::CaptionDocument::create("Captions");
    auto& layer = document.files[0].layers[0];
    layer.cues.push_back(caption::CaptionCue::create(T(0), T(2), "Hello"));
    layer.cues.push_back(caption::CaptionCue::create(T(5, 2), T(4), "Two\nlines"));
    layer.cues.push_back(caption::CaptionCue::create(T(9, 2), T(6), "Bye"));
    s.sequence.active_caption_document_id = document.id;
    s.sequence.caption_documents.push_back(std::move(document));
    return s;
}

ExportRequest request(std::string output, CaptionExportMode mode, caption::CaptionFormat format,
                      std::optional<std::string> language = {}) {
    ExportRequest r;
    r.output_path = std::move(output);
    r.settings.subtitles = {mode, format, std::move(language)};
    return r;
}

TEST(BuildSideOutputs, Naming) {
    using F = caption::CaptionFormat;
    const std::vector<std::tuple<std::string, F, std::optional<std::string>, std::string>> cases{
        {"/out/trip.mp4", F::Vtt, "en", "/out/trip.en.vtt"},
        {"/out/trip.mp4", F::Srt, std::nullopt, "/out/trip.srt"},
        {"clip.mov", F::Ass, std::nullopt, "clip.ass"},
        {"clip.mov", F::Sbv, "", "clip.sbv"},
        {"/out/final.cut.mp4", F::Srt, "de", "/out/final.cut.de.srt"},
        {"/out/final.cut.mp4", F::Srt, std::nullopt, "/out/final.cut.srt"},
        {"/out/trip.day1.mp4", F::Srt, "pt-BR", "/out/trip.day1.pt-BR.srt"},
        {"master", F::Srt, std::nullopt, "master.srt"},
        {"/out/.hidden", F::Vtt, std::nullopt, "/out/.hidden.vtt"},
        {"/out.d/master", F::Srt, std::nullopt, "/out.d/master.srt"},
    };
    const SequenceSnapshot snapshot = captioned();
    for (const auto& [output, format, language, expected] : cases) {
        SCOPED_TRACE(output);
        const auto outputs = build_side_outputs(request(output, CaptionExportMode::Sidecar, format, language), snapshot);
        ASSERT_TRUE(outputs) << outputs.error().to_string();
        ASSERT_EQ(outputs->size(), 1u);
        EXPECT_EQ((*outputs)[0].path, expected);
    }
}

TEST(BuildSideOutputs, NothingOrRefused) {
    using F = caption::CaptionFormat;
    const TavikError unresolved = error_kind::InvalidExportSettings{
        "Sidecar captions requested but the active caption document could not be resolved"};
    struct Case {
        const char* name;
        CaptionExportMode mode;
        std::function<void(SequenceSnapshot&)> patch;
        std::optional<TavikError> error;  // none: no side output
        std::optional<std::string> language = std::nullopt;
    };
    const std::vector<Case> cases{
        {"no captions", CaptionExportMode::None, [](SequenceSnapshot&) {}, std::nullopt},
        {"burnt in", CaptionExportMode::BurnIn, [](SequenceSnapshot&) {}, std::nullopt},
        {"embedded", CaptionExportMode::Embedded, [](SequenceSnapshot& s) { s.sequence.caption_documents.clear(); },
         std::nullopt},
        {"no active document", CaptionExportMode::Sidecar,
         [](SequenceSnapshot& s) { s.sequence.active_caption_document_id.reset(); }, std::nullopt},
        {"active document gone", CaptionExportMode::Sidecar,
         [](SequenceSnapshot& s) { s.sequence.caption_documents.clear(); }, unresolved},
        {"no active file", CaptionExportMode::Sidecar,
         [](SequenceSnapshot& s) { s.sequence.caption_documents[0].active_file_id.reset(); }, unresolved},
        {"active file gone", CaptionExportMode::Sidecar,
         [](SequenceSnapshot& s) { s.sequence.caption_documents[0].files.clear(); }, unresolved},
        {"language with a slash", CaptionExportMode::Sidecar, [](SequenceSnapshot&) {},
         error_kind::InvalidExportSettings{"Caption language \"../x\" cannot be part of a file name"}, "../x"},
        {"language with a backslash", CaptionExportMode::Sidecar, [](SequenceSnapshot&) {},
         error_kind::InvalidExportSettings{"Caption language \"a\\\\b\" cannot be part of a file name"}, "a\\b"},
        {"language with NUL", CaptionExportMode::Sidecar, [](SequenceSnapshot&) {},
         error_kind::InvalidExportSettings{"Caption language \"en\\0\" cannot be part of a file name"},
         std::string("en\0", 3)},
        {"language ..", CaptionExportMode::Sidecar, [](SequenceSnapshot&) {},
         error_kind::InvalidExportSettings{"Caption language \"..\" cannot be part of a file name"}, ".."},
        {"language .", CaptionExportMode::Sidecar, [](SequenceSnapshot&) {},
         error_kind::InvalidExportSettings{"Caption language \".\" cannot be part of a file name"}, "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceSnapshot s = captioned();
        c.patch(s);
        const auto outputs = build_side_outputs(request("/out/a.mp4", c.mode, F::Srt, c.language), s);
        if (c.error) {
            ASSERT_FALSE(outputs);
            EXPECT_EQ(outputs.error(), *c.error) << outputs.error().to_string();
        } else {
            ASSERT_TRUE(outputs) << outputs.error().to_string();
            EXPECT_TRUE(outputs->empty());
        }
    }
}

TEST(BuildSideOutputs, FfmpegReadsEveryCue) {
    tavik::test::ScratchDir dir("export_sidecar");
    const SequenceSnapshot snapshot = captioned();
    for (const auto format : {caption::CaptionFormat::Srt, caption::CaptionFormat::Vtt,
                              caption::CaptionFormat::Ass}) {
        const std::string video = (dir.path() / "trip.mp4").string();
        const auto outputs =
            build_side_outputs(request(video, CaptionExportMode::Sidecar, format, "en"), snapshot);
        ASSERT_TRUE(outputs) << outputs.error().to_string();
        const SideOutput& sidecar = outputs->at(0);
        SCOPED_TRACE(sidecar.path);
        std::ofstream(sidecar.path, std::ios::binary) << sidecar.contents;
        const auto packets = tavik::test::shell_output(
            "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
            tavik::test::shell_quote(sidecar.path));
        ASSERT_TRUE(packets) << sidecar.contents;
        EXPECT_EQ(*packets, "3\n") << sidecar.contents;
        // Decoded and written out again as SubRip, every cue survives.
        const auto converted = tavik::test::shell_output(
            "ffmpeg -v error -xerror -i " + tavik::test::shell_quote(sidecar.path) +
            " -c:s srt -f srt -");
        ASSERT_TRUE(converted) << sidecar.contents;
        const std::size_t last = converted->find("3\n00:00:04,500 --> 00:00:06,000\n");
        EXPECT_NE(last, std::string::npos) << *converted;
        EXPECT_NE(converted->find("Bye", last), std::string::npos) << *converted;
    }
}

}  // namespace
}  // namespace tavik::types::export_
