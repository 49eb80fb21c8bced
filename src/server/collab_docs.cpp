#include "server/collab_docs.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "server/collab.hpp"
#include "server/collab_outbox.hpp"
#include "server/collab_session.hpp"
#include "server/token_store.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"
#include "utils/utf8.hpp"

namespace tavik::server::collab::documents {

std::optional<std::filesystem::path> kept_path(std::string_view project_id, std::string_view doc_key) {
    return token_store::sibling_path("collab-docs/" + utils::sha256_hex(project_id) + "/" + utils::sha256_hex(doc_key) +
                                     ".ystate");
}

std::expected<void, std::string> keep(std::string_view project_id, std::string_view doc_key, std::string_view state) {
    if (state.size() > kMaxDocumentBytes) return std::unexpected(std::string("document too large"));
    auto path = kept_path(project_id, doc_key);
    if (!path) return std::unexpected(std::string("no app data directory"));
    return outbox::write_atomic_synced(*path, state);
}

std::optional<std::string> kept(std::string_view project_id, std::string_view doc_key) {
    auto path = kept_path(project_id, doc_key);
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || utils::lossy_utf8(text) != text) return std::nullopt;
    return text;
}

std::expected<void, std::string> send(std::string_view project_id, const nlohmann::json& frame) {
    const std::string kind = string_member(frame, "type").value_or("");
    if (kind != "doc.update" && kind != "doc.awareness" && kind != "doc.sync" && kind != "doc.seed") {
        return std::unexpected(std::string("invalid document frame"));
    }
    auto text = json::to_text(frame);
    if (!text) return std::unexpected(std::string("invalid document frame"));
    if (text->size() > kMaxDocumentBytes) return std::unexpected(std::string("document frame too large"));
    return send_document_frame(project_id, std::move(*text), kind == "doc.update" || kind == "doc.seed");
}

}  // namespace tavik::server::collab::documents
