#pragma once
// Collaboratively edited documents of the page: their frames go out on the
// live session of their project, and one opaque state text per document is
// kept on disk, given back byte for byte (also while offline). A kept state
// lives at "collab-docs/{sha256(project)}/{sha256(key)}.ystate" in the
// credential folder, 0600, written crash-safely; the names show neither
// the project id nor the key.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavik::server::collab::documents {

// 12 MiB, for a kept state and for a document frame's text (exactly this
// much is accepted).
inline constexpr std::size_t kMaxDocumentBytes = 12u * 1024u * 1024u;

std::optional<std::filesystem::path> kept_path(std::string_view project_id, std::string_view doc_key);
std::expected<void, std::string> keep(std::string_view project_id, std::string_view doc_key, std::string_view state);
// None for a document never kept, or a file that does not read as UTF-8.
std::optional<std::string> kept(std::string_view project_id, std::string_view doc_key);
// Queues a "doc.update", "doc.awareness", "doc.sync" or "doc.seed" frame on
// the live session of `project_id`.
std::expected<void, std::string> send(std::string_view project_id, const nlohmann::json& frame);

}  // namespace tavik::server::collab::documents
