// Reading the registry and the one transaction pattern every change goes
// through: read and validate under the store lock, change in memory,
// validate again, write atomically.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/error.hpp"
#include "local_models/package_rules.hpp"
#include "local_models/package_store.hpp"
#include "utils/path_components.hpp"
#include "utils/uuid.hpp"

namespace tavik::local_models {
namespace {

bool same_artifact(const LibraryArtifact& a, const LibraryArtifact& b) {
    return a.artifact_id == b.artifact_id && a.sha256 == b.sha256 && utils::same_path_components(a.path, b.path);
}

bool is_queued(const LibraryRegistry& r, std::string_view path) {
    return std::any_of(r.cleanup_artifacts.begin(), r.cleanup_artifacts.end(),
                       [&](const LibraryArtifact& q) { return utils::same_path_components(q.path, path); });
}

Installation* installation_of(LibraryRegistry& r, std::string_view model_id) {
    const auto it = std::find_if(r.installations.begin(), r.installations.end(),
                                 [&](const Installation& i) { return i.model_id == model_id; });
    return it == r.installations.end() ? nullptr : &*it;
}

bool is_retained(const Installation& i, std::string_view digest) {
    return i.active_digest == digest ||
           std::find(i.previous_digests.begin(), i.previous_digests.end(), digest) != i.previous_digests.end();
}

}  // namespace

StoreResult<LibraryRegistry> PackageStore::read_registry_locked() const {
    if (auto ok = guard_root(library_folder_); !ok) return std::unexpected(ok.error());
    const auto path = root_ / "registry.json";
    struct stat st {};
    LibraryRegistry registry;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(os_error_text(errno));
    } else {
        auto bytes = read_bounded(path, kRegistryByteLimit);
        if (!bytes) return std::unexpected(bytes.error());
        auto read = read_registry(*bytes);
        if (!read) return std::unexpected("Invalid library registry: " + read.error());
        registry = std::move(*read);
    }
    if (auto ok = validate_registry(registry); !ok) return std::unexpected(ok.error());
    return registry;
}

template <class R, class Change>
StoreResult<R> PackageStore::transaction(Change&& change) const {
    auto lock = StoreLockGuard::acquire();
    if (!lock) return std::unexpected(lock.error());
    auto registry = read_registry_locked();
    if (!registry) return std::unexpected(registry.error());
    StoreResult<R> result = change(*registry);
    if (!result) return result;
    if (auto ok = validate_registry(*registry); !ok) return std::unexpected(ok.error());
    auto bytes = write_registry(*registry);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() > kRegistryByteLimit) return std::unexpected(std::string("Library registry exceeds byte limit"));
    if (auto ok = write_atomic(root_ / "registry.json", *bytes); !ok) return std::unexpected(ok.error());
    return result;
}

StoreResult<LibraryRegistry> PackageStore::snapshot() const {
    auto lock = StoreLockGuard::acquire();
    if (!lock) return std::unexpected(lock.error());
    return read_registry_locked();
}

StoreResult<std::vector<Installation>> PackageStore::list() const {
    auto r = snapshot();
    if (!r) return std::unexpected(r.error());
    return std::move(r->installations);
}

StoreResult<std::vector<LibraryArtifact>> PackageStore::pending_cleanup() const {
    auto r = snapshot();
    if (!r) return std::unexpected(r.error());
    return std::move(r->cleanup_artifacts);
}

StoreResult<Installation> PackageStore::stage(std::string_view bytes, std::string_view digest,
                                              std::uint64_t expected_size) const {
    auto package = verify_package_bytes(app_version_, bytes, digest, expected_size);
    if (!package) return std::unexpected(package.error());
    return transaction<Installation>([&](LibraryRegistry& r) -> StoreResult<Installation> {
        if (auto ok = cache_verified_bytes(bytes, digest); !ok) return std::unexpected(ok.error());
        Installation* inst = installation_of(r, package->id);
        if (!inst) {
            r.installations.push_back(Installation{utils::Uuid::v4().to_string(), package->id, {}, {}, {}, {}});
            inst = &r.installations.back();
        }
        if (inst->active_digest != digest) inst->pending_digest = std::string(digest);
        return *inst;
    });
}

StoreResult<Installation> PackageStore::activate_inner(std::string_view model_id, std::string_view digest,
                                                       const std::optional<std::vector<LibraryArtifact>>& artifacts) const {
    return transaction<Installation>([&](LibraryRegistry& r) -> StoreResult<Installation> {
        auto package = load_package(digest);
        if (!package) return std::unexpected(package.error());
        if (package->id != model_id) return fail("Package belongs to another model");
        Installation* inst = installation_of(r, model_id);
        if (!inst) return fail("Installation not found");
        if (inst->pending_digest != digest && !is_retained(*inst, digest)) return fail("Package is not staged or retained");
        if (artifacts) {
            if (auto ok = validate_artifacts(*artifacts, package->artifacts); !ok) return std::unexpected(ok.error());
            for (const LibraryArtifact& a : *artifacts) {
                if (is_queued(r, a.path)) return fail("Model artifact is pending removal; finish cleanup before activation");
            }
            for (const LibraryArtifact& a : *artifacts) {
                const bool known = std::any_of(inst->artifacts.begin(), inst->artifacts.end(),
                                               [&](const LibraryArtifact& e) { return same_artifact(e, a); });
                if (!known) inst->artifacts.push_back(a);
            }
        }
        if (inst->active_digest && *inst->active_digest != digest &&
            std::find(inst->previous_digests.begin(), inst->previous_digests.end(), *inst->active_digest) ==
                inst->previous_digests.end()) {
            inst->previous_digests.push_back(*inst->active_digest);
        }
        inst->active_digest = std::string(digest);
        std::erase(inst->previous_digests, std::string(digest));
        if (inst->pending_digest == digest) inst->pending_digest.reset();
        return *inst;
    });
}

StoreResult<Configuration> PackageStore::update_configuration(std::string_view configuration_id,
                                                              std::uint64_t expected_revision, std::string name,
                                                              RecipeDefaults defaults) const {
    return transaction<Configuration>([&](LibraryRegistry& r) -> StoreResult<Configuration> {
        const auto it = std::find_if(r.configurations.begin(), r.configurations.end(),
                                     [&](const Configuration& c) { return c.id == configuration_id; });
        if (it == r.configurations.end()) return fail("Configuration not found");
        if (it->revision != expected_revision) return fail("Configuration revision changed");
        it->name = std::move(name);
        it->defaults = std::move(defaults);
        if (it->revision == std::numeric_limits<std::uint64_t>::max()) return fail("Configuration revision overflow");
        ++it->revision;
        auto package = load_package(it->base_package_digest);
        if (!package) return std::unexpected(package.error());
        if (auto ok = validate_configuration(*it, *package); !ok) return std::unexpected(ok.error());
        return *it;
    });
}

StoreResult<Configuration> PackageStore::clone_configuration_inner(std::string_view model_id, std::string_view digest,
                                                                   std::string_view recipe_id, std::string name,
                                                                   std::optional<RecipeDefaults> defaults) const {
    return transaction<Configuration>([&](LibraryRegistry& r) -> StoreResult<Configuration> {
        Installation* inst = installation_of(r, model_id);
        if (!inst) return fail("Installation not found");
        if (!is_retained(*inst, digest)) return fail("Configuration requires an activated package");
        auto package = load_package(digest);
        if (!package) return std::unexpected(package.error());
        const auto recipe = std::find_if(package->recipes.begin(), package->recipes.end(),
                                         [&](const PackageRecipe& p) { return p.id == recipe_id; });
        if (recipe == package->recipes.end()) return fail("Recipe not found");
        Configuration c{utils::Uuid::v4().to_string(),
                        std::string(model_id),
                        std::move(name),
                        std::string(digest),
                        std::string(recipe_id),
                        recipe->version,
                        1,
                        defaults ? std::move(*defaults) : recipe->defaults};
        if (auto ok = validate_configuration(c, *package); !ok) return std::unexpected(ok.error());
        r.configurations.push_back(c);
        return c;
    });
}

StoreResult<void> PackageStore::remove_configuration(std::string_view configuration_id) const {
    return transaction<void>([&](LibraryRegistry& r) -> StoreResult<void> {
        const auto removed =
            std::erase_if(r.configurations, [&](const Configuration& c) { return c.id == configuration_id; });
        if (removed == 0) return fail("Configuration not found");
        return {};
    });
}

StoreResult<Installation> PackageStore::uninstall_with_cleanup(std::string_view model_id, bool queue_cleanup) const {
    return transaction<Installation>([&](LibraryRegistry& r) -> StoreResult<Installation> {
        const auto it = std::find_if(r.installations.begin(), r.installations.end(),
                                     [&](const Installation& i) { return i.model_id == model_id; });
        if (it == r.installations.end()) return fail("Installation not found");
        Installation removed = std::move(*it);
        r.installations.erase(it);
        std::erase_if(r.configurations, [&](const Configuration& c) { return c.model_id == model_id; });
        if (queue_cleanup) {
            for (const LibraryArtifact& a : removed.artifacts) {
                // A file another installation still lists is not ours to delete.
                const bool shared = std::any_of(r.installations.begin(), r.installations.end(), [&](const Installation& i) {
                    return std::any_of(i.artifacts.begin(), i.artifacts.end(), [&](const LibraryArtifact& o) {
                        return utils::same_path_components(o.path, a.path);
                    });
                });
                if (a.managed && !shared && !is_queued(r, a.path)) r.cleanup_artifacts.push_back(a);
            }
        }
        return removed;
    });
}

StoreResult<void> PackageStore::finish_cleanup(std::string_view path) const {
    return transaction<void>([&](LibraryRegistry& r) -> StoreResult<void> {
        std::erase_if(r.cleanup_artifacts,
                      [&](const LibraryArtifact& a) { return utils::same_path_components(a.path, path); });
        return {};
    });
}

}  // namespace tavik::local_models
