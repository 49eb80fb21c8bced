#include "local_models/library_snapshot.hpp"

#include <set>

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE_WRITTEN(tavik::local_models::LibrarySnapshot);

namespace tavik::local_models::library_snapshot {
namespace {

// The cached catalogue, only when it is whole, of this server and valid.
std::optional<Catalog> usable_catalog(const PackageStore& store, std::string_view origin) {
    auto cached = store.read_catalog();
    if (!cached || !*cached) return std::nullopt;
    auto cache = json::from_value<CatalogCache>(**cached);
    if (!cache || cache->origin != origin || !cache->catalog.validate()) return std::nullopt;
    return std::move(cache->catalog);
}

}  // namespace

StoreResult<LibrarySnapshot> read(const PackageStore& store, std::string_view origin, const LibrarySupport& support,
                                  std::vector<LibraryOperation> operations,
                                  std::optional<std::string> maintenance_error) {
    LibrarySnapshot out;
    out.support = support;
    out.catalog = usable_catalog(store, origin);
    auto registry = store.snapshot();
    if (!registry) return std::unexpected(registry.error());
    out.registry = std::move(*registry);
    std::set<std::string> digests;
    for (const Installation& i : out.registry.installations) {
        if (i.active_digest) digests.insert(*i.active_digest);
        if (i.pending_digest) digests.insert(*i.pending_digest);
        digests.insert(i.previous_digests.begin(), i.previous_digests.end());
    }
    for (const Configuration& c : out.registry.configurations) digests.insert(c.base_package_digest);
    for (const std::string& digest : digests) {
        auto package = store.read_package(digest);
        if (!package) return std::unexpected(package.error());
        out.packages.emplace(digest, std::move(*package));
    }
    if (out.catalog) {
        for (const CatalogModel& m : out.catalog->models) {
            if (out.packages.contains(m.package.sha256)) continue;
            // Not fetched yet: the entry simply has no manifest here.
            if (auto package = store.read_package(m.package.sha256)) out.packages.emplace(m.package.sha256, std::move(*package));
        }
    }
    out.operations = std::move(operations);
    out.maintenance_error = std::move(maintenance_error);
    return out;
}

}  // namespace tavik::local_models::library_snapshot
