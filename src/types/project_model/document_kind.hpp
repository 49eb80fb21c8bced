#pragma once
// The kinds of document a project holds. A document is addressed by its
// project, its kind and a logical key: workspaces carry their workspace id
// as the key, every other kind is one per project with the empty key.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tavik::types::project_model {

enum class DocumentKind : std::uint8_t { Canvas, CanvasWorkspace, Timeline, ProjectSettings };

// "canvas", "canvas-workspace", "timeline", "project-settings": the text the
// repository stores and compares.
std::string_view to_text(DocumentKind kind);
// Exact match of a stored text (case and hyphen included); otherwise
// "document has an unknown kind: <text>".
std::expected<DocumentKind, std::string> document_kind_from_text(std::string_view text);
// The enumerator's name ("CanvasWorkspace").
std::string_view debug_name(DocumentKind kind);
std::ostream& operator<<(std::ostream& os, DocumentKind kind);

}  // namespace tavik::types::project_model
