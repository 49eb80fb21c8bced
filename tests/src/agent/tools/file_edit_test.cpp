// Which written files the project model is built from, and the caption
// references a merged project must still resolve.

#include "agent/tools/file_edit.hpp"

#include <gtest/gtest.h>

#include "types/project.hpp"

namespace tavik::commands::agent_tools::file_edit {
namespace {

TEST(FileEdit, ProjectInputsAreTheTimelineFilesAndTheirSidecars) {
    const struct {
        const char* path;
        bool input;
    } cases[] = {
        {"project.tavik", true},         {"sequences/seq-1.tavik", true}, {"media/index.tavik", true},
        {"PROJECT.TAVIK", true},         {"Sequences/Seq-1.Tavik", true}, {"meta.json", true},
        {"project.tavik.meta", true},    {"captions/cap-3f.json", true},  {"notes.md", false},
        {"captions/readme.json", false}, {"sub/meta.json", false},        {"captions/cap-3f.JSON", false},
        {"x/captions/cap-1.json", false}, {"cap-1.json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_project_input(c.path), c.input) << c.path;
}

TEST(FileEdit, EveryCaptionSelectionAndStyleMustResolve) {
    const auto id = [](int n) { return *utils::Uuid::parse("00000000-0000-4000-8000-00000000000" + std::to_string(n)); };
    types::ProjectState project;
    project.sequences.emplace_back();
    EXPECT_TRUE(validate_caption_references(project));  // no captions, no active id

    auto& sequence = project.sequences[0];
    sequence.active_caption_document_id = id(1);
    EXPECT_FALSE(validate_caption_references(project));
    sequence.caption_documents.emplace_back();
    auto& document = sequence.caption_documents[0];
    document.id = id(1);
    document.active_file_id = id(2);
    EXPECT_FALSE(validate_caption_references(project));
    document.files.emplace_back();
    auto& file = document.files[0];
    file.id = id(2);
    file.layers.emplace_back();
    file.layers[0].cues.emplace_back();
    file.layers[0].cues[0].style_id = id(3);
    // A style found only in the file's own list passes while it holds it.
    file.styles.emplace();
    file.styles->emplace_back();
    (*file.styles)[0].id = id(3);
    EXPECT_TRUE(validate_caption_references(project));
    file.styles->clear();
    const auto refused = validate_caption_references(project);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Agent tool rejected: file edit conflicts with a caption selection or style reference; resolve the "
              "changes and propose again");
    document.styles.emplace_back();
    document.styles[0].id = id(3);
    EXPECT_TRUE(validate_caption_references(project));
    file.layers[0].default_style_id = id(4);
    EXPECT_FALSE(validate_caption_references(project));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::file_edit
