#include "agent/tools/local_documents.hpp"

#include "agent/tools/project_files.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::local_documents::NameArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::local_documents::CreateArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::local_documents::EditArgs);

namespace tavik::commands::agent_tools::local_documents {

namespace {

constexpr std::string_view kExtension = ".md";
constexpr std::size_t kStemCharacters = 120;
constexpr std::string_view kForbidden = "\"*/:<>?\\|";

// Decodes well-formed UTF-8 one scalar value at a time.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    at += length;
    return value;
}

// Control characters, and the characters that would lead out of the folder
// or that common file systems refuse in a name.
bool refused_character(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    return c < 0x80 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

TavikError invalid_name() { return project_files::rejected("invalid Markdown filename"); }

}  // namespace

std::expected<std::string, TavikError> filename(std::string_view name) {
    std::string_view stem = utils::trim_unicode_space(name);
    if (stem.size() > 2 && stem.ends_with(kExtension)) stem.remove_suffix(kExtension.size());
    if (stem.empty() || stem.front() == '.') return std::unexpected(invalid_name());
    const auto prefix = utils::utf8_prefix(stem);
    if (prefix.invalid || prefix.complete != stem.size()) return std::unexpected(invalid_name());
    if (utils::utf8_length(stem) > kStemCharacters) return std::unexpected(invalid_name());
    for (std::size_t at = 0; at < stem.size();) {
        if (refused_character(next_code_point(stem, at))) return std::unexpected(invalid_name());
    }
    return std::string(stem) + std::string(kExtension);
}

std::expected<std::string, TavikError> only_match(std::vector<std::string> names) {
    if (names.empty()) {
        return std::unexpected(project_files::rejected(
            "name is required: no project document has expected_sha256; call list_local_documents, then "
            "read_local_document again"));
    }
    if (names.size() == 1) return std::move(names.front());
    return std::unexpected(project_files::rejected("name is required: " + std::to_string(names.size()) +
                                                   " documents have expected_sha256: " + utils::join(names, ", ")));
}

}  // namespace tavik::commands::agent_tools::local_documents
