#pragma once
// The library commands' traffic with the product server's catalogue and
// with package manifests the user hands in: fetching and checking the
// catalogue, filling the package store with every manifest it lists, and
// reading a custom manifest from text or a file.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "local_models/catalog_records.hpp"
#include "local_models/library_snapshot.hpp"
#include "local_models/package_store.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::local_model_library_catalog {

inline constexpr std::string_view kPackageMismatch = "Package does not match its catalog entry";
inline constexpr std::string_view kCustomPackageRefused =
    "Custom model package file exceeds size limit or is not regular";
inline constexpr std::uint64_t kCustomPackageLimit = 4'194'304;
inline constexpr std::string_view kCatalogUpdateFirst = "Check for model catalog updates before installing this model";

// The catalogue of `base` (no trailing "/"), read and validated.
runtime::Task<std::expected<local_models::Catalog, std::string>> fetch_catalog(std::string base);

// Every catalogue model whose manifest the store lacks is fetched, matched
// to its entry, validated as executable and cached, in catalogue order;
// then the catalogue cache is written. The first failure stops the run
// before the cache is touched, so earlier manifests stay and the old
// cache stands.
runtime::Task<std::expected<void, std::string>> refresh_store(const local_models::PackageStore& store,
                                                              const local_models::Catalog& catalog,
                                                              std::string base);

// The manifest bytes `argument` stands for: the text itself when it starts
// with "{" after white space, else the regular file it names (a final link
// is not followed; a FIFO, device, folder or file over the limit is
// refused before anything is read).
std::expected<std::string, std::string> custom_package_bytes(const std::string& argument);

// The snapshot's installation of `model_id`, or null.
const local_models::Installation* installation_of(const local_models::LibrarySnapshot& snapshot,
                                                  std::string_view model_id);

// The catalogue entry an installation starts from: the cached catalogue's,
// else one made from the model's registered (pending, else active) package
// with the package route of its id and version, its digest and a size of 1.
std::expected<local_models::CatalogModel, std::string> install_entry(const local_models::PackageStore& store,
                                                                     const local_models::LibrarySnapshot& snapshot,
                                                                     std::string_view model_id);

// How the page shows one catalogue model, in catalogue order.
struct CatalogPresentation {
    std::string id;
    std::string label;
    std::string mark;  // a data URL
    local_models::LocalizedDescription description;
};
std::vector<CatalogPresentation> presentation(const local_models::Catalog& catalog);

// The list as the page receives it, keys in the order above.
std::expected<std::string, std::string> presentation_text(const std::vector<CatalogPresentation>& models);

}  // namespace tavik::commands::local_model_library_catalog
