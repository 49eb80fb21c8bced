#include "local_models/library_registry.hpp"

#include "utils/font_util.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::local_models::LibraryRegistry);

namespace tavik::local_models {

namespace detail {
bool path_is_utf8(std::string_view path) { return fonts::is_valid_utf8(path); }
}  // namespace detail

std::expected<LibraryRegistry, std::string> read_registry(std::string_view bytes) {
    auto registry = json::from_text<LibraryRegistry>(bytes);
    if (!registry) return std::unexpected(registry.error().to_string());
    return std::move(*registry);
}

std::expected<std::string, std::string> write_registry(const LibraryRegistry& registry) {
    auto text = json::to_text(registry);
    if (!text) return std::unexpected(text.error().to_string());
    return std::move(*text);
}

}  // namespace tavik::local_models
