#include "types/project_model/document_kind.hpp"

#include <array>
#include <ostream>

namespace tavik::types::project_model {
namespace {

struct KindNames {
    DocumentKind kind;
    std::string_view text;
    std::string_view debug;
};

constexpr std::array<KindNames, 4> kKinds{{
    {DocumentKind::Canvas, "canvas", "Canvas"},
    {DocumentKind::CanvasWorkspace, "canvas-workspace", "CanvasWorkspace"},
    {DocumentKind::Timeline, "timeline", "Timeline"},
    {DocumentKind::ProjectSettings, "project-settings", "ProjectSettings"},
}};

const KindNames* find(DocumentKind kind) {
    for (const auto& k : kKinds) {
        if (k.kind == kind) return &k;
    }
    return nullptr;
}

}  // namespace

std::string_view to_text(DocumentKind kind) {
    const KindNames* k = find(kind);
    return k ? k->text : std::string_view("?");
}

std::expected<DocumentKind, std::string> document_kind_from_text(std::string_view text) {
    for (const auto& k : kKinds) {
        if (k.text == text) return k.kind;
    }
    return std::unexpected("document has an unknown kind: " + std::string(text));
}

std::string_view debug_name(DocumentKind kind) {
    const KindNames* k = find(kind);
    return k ? k->debug : std::string_view("DocumentKind(?)");
}

std::ostream& operator<<(std::ostream& os, DocumentKind kind) { return os << debug_name(kind); }

}  // namespace tavik::types::project_model
