// Document kinds to and from the text the repository stores: an exact match
// of four texts, nothing near them.

#include "types/project_model/document_kind.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tavik::types::project_model {
namespace {

TEST(DocumentKinds, StoredTextsRoundTripAndDebugNamesAreTheEnumerators) {
    const struct {
        DocumentKind kind;
        const char* text;
        const char* debug;
    } rows[] = {
        {DocumentKind::Canvas, "canvas", "Canvas"},
        {DocumentKind::CanvasWorkspace, "canvas-workspace", "CanvasWorkspace"},
        {DocumentKind::Timeline, "timeline", "Timeline"},
        {DocumentKind::ProjectSettings, "project-settings", "ProjectSettings"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(to_text(row.kind), row.text);
        EXPECT_EQ(document_kind_from_text(row.text).value(), row.kind);
        std::ostringstream shown;
        shown << row.kind;
        EXPECT_EQ(shown.str(), row.debug);
    }
}

TEST(DocumentKinds, NearMissesNameNoKind) {
    for (const char* text : {"Canvas", "CANVAS", "canvas_workspace", "Canvas-Workspace",
                             "project_settings", "CanvasWorkspace", " timeline", "timeline ", ""}) {
        EXPECT_EQ(document_kind_from_text(text).error(),
                  std::string("document has an unknown kind: ") + text);
    }
}

}  // namespace
}  // namespace tavik::types::project_model
