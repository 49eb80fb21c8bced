// The rule on logical keys and the parse of stored kinds, with the texts
// callers show.

#include "state/local_project_repository/document_helpers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "src/state/local_project_repository/outcome_text.hpp"

namespace tavik::state::local_project_repository {
namespace {

using types::project_model::DocumentKind;

TEST(LogicalKeys, WorkspacesNeedAKeyAndSingletonsNone) {
    const std::string blank_workspace =
        "invalid document operation: a Canvas Workspace document requires a non-empty workspace id";
    const auto singleton = [](const char* kind) {
        return std::string("invalid document operation: ") + kind +
               " is a singleton project document and cannot use a logical key";
    };
    const struct {
        DocumentKind kind;
        std::string key;
        std::string expected;
    } rows[] = {
        {DocumentKind::CanvasWorkspace, "ws-1", "ok"},
        {DocumentKind::CanvasWorkspace, "  ws-1 ", "ok"},
        {DocumentKind::CanvasWorkspace, "", blank_workspace},
        {DocumentKind::CanvasWorkspace, "   ", blank_workspace},
        {DocumentKind::CanvasWorkspace, "\t\r\n", blank_workspace},
        // No-break and ideographic spaces are white space too.
        {DocumentKind::CanvasWorkspace, "\u00A0\u3000", blank_workspace},
        {DocumentKind::CanvasWorkspace, "\u00A0x", "ok"},
        {DocumentKind::Timeline, "", "ok"},
        {DocumentKind::Timeline, " ", singleton("timeline")},
        {DocumentKind::Canvas, "ws-1", singleton("canvas")},
        {DocumentKind::ProjectSettings, "x", singleton("project-settings")},
        {DocumentKind::ProjectSettings, "", "ok"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(outcome(validate_logical_key(row.kind, row.key)), row.expected);
    }
}

TEST(LogicalKeys, AnUnknownStoredKindIsAnIntegrityFailure) {
    EXPECT_EQ(parse_document_kind("canvas-workspace").value(), DocumentKind::CanvasWorkspace);
    const auto r = parse_document_kind("Canvas");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "project repository integrity check failed: document has an unknown kind: Canvas");
    EXPECT_TRUE(std::holds_alternative<repository_error::Integrity>(r.error().kind()));
}

}  // namespace
}  // namespace tavik::state::local_project_repository
