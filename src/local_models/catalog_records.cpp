#include "local_models/catalog_records.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::local_models::Catalog);
TAVIK_JSON_INSTANTIATE(tavik::local_models::CatalogCache);

namespace tavik::local_models {

std::expected<Catalog, std::string> read_catalog(std::string_view bytes) {
    auto catalog = json::from_text<Catalog>(bytes);
    if (!catalog) return std::unexpected(catalog.error().to_string());
    return std::move(*catalog);
}

}  // namespace tavik::local_models
