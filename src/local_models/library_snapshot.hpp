#pragma once
// The one document the model library page draws from: support, the cached
// catalogue of the current server (or null), the registry, every manifest
// the registry or the catalogue needs, the running operations and the
// maintenance error. Read-only; every catalogue problem becomes a null
// catalogue rather than an error.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_models/catalog_records.hpp"
#include "local_models/library_registry.hpp"
#include "local_models/library_state.hpp"
#include "local_models/library_support.hpp"
#include "local_models/package_store.hpp"

namespace tavik::local_models {

struct LibrarySnapshot {
    LibrarySupport support;
    std::optional<Catalog> catalog;
    LibraryRegistry registry;
    std::map<std::string, ModelPackage> packages;  // by digest, written in byte order
    std::vector<LibraryOperation> operations;
    std::optional<std::string> maintenance_error;
};

namespace library_snapshot {

// `origin` is the current server base URL without trailing "/".
StoreResult<LibrarySnapshot> read(const PackageStore& store, std::string_view origin, const LibrarySupport& support,
                                  std::vector<LibraryOperation> operations,
                                  std::optional<std::string> maintenance_error);

}  // namespace library_snapshot

}  // namespace tavik::local_models

template <>
struct tavik::json::Codec<tavik::local_models::LibrarySnapshot>
    : tavik::json::Record<tavik::local_models::LibrarySnapshot, "LibrarySnapshot", tavik::json::strict> {
    using R = tavik::local_models::LibrarySnapshot;
    static constexpr auto fields = std::tuple{
        field<"support">(&R::support),       field<"catalog">(&R::catalog),
        field<"registry">(&R::registry),     field<"packages">(&R::packages),
        field<"operations">(&R::operations), field<"maintenance_error">(&R::maintenance_error),
    };
};

TAVIK_JSON_EXTERN_WRITTEN(tavik::local_models::LibrarySnapshot);
