// The invariants of registry.json, checked after every read and before every
// write, in a fixed order whose first failure is the answer.

#include <algorithm>
#include <map>
#include <set>

#include "local_models/package_rules.hpp"
#include "local_models/package_store.hpp"
#include "utils/path_components.hpp"

namespace tavik::local_models {
namespace {

struct PathLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return utils::compare_path_components(a, b) < 0;
    }
};
using PathSet = std::set<std::string, PathLess>;

// (artifact id, digest, path), the path compared by components.
struct OwnedLess {
    bool operator()(const LibraryArtifact* a, const LibraryArtifact* b) const {
        if (a->artifact_id != b->artifact_id) return a->artifact_id < b->artifact_id;
        if (a->sha256 != b->sha256) return a->sha256 < b->sha256;
        return utils::compare_path_components(a->path, b->path) < 0;
    }
};

// Absolute, at most 32,768 bytes, no `..` component.
bool sound_artifact_path(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.size() > 32768) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        if (rest.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

bool declared_by(const LibraryArtifact& a, const ModelPackage& p) {
    return std::any_of(p.artifacts.begin(), p.artifacts.end(), [&](const PackageArtifact& d) {
        return d.id == a.artifact_id && d.sha256 == a.sha256 && d.size_bytes == a.size_bytes;
    });
}

}  // namespace

StoreResult<void> validate_artifacts(const std::vector<LibraryArtifact>& artifacts,
                                     const std::vector<PackageArtifact>& package_artifacts) {
    for (const LibraryArtifact& a : artifacts) {
        const bool matches = std::any_of(package_artifacts.begin(), package_artifacts.end(), [&](const PackageArtifact& d) {
            return d.id == a.artifact_id && d.sha256 == a.sha256 && d.size_bytes == a.size_bytes;
        });
        if (!matches) return fail("Verified artifact metadata does not match activated package");
    }
    return {};
}

StoreResult<void> validate_configuration(const Configuration& c, const ModelPackage& package) {
    if (auto ok = validate_id(c.id); !ok) return ok;
    if (auto ok = validate_model_id(c.model_id); !ok) return ok;
    if (auto ok = validate_digest(c.base_package_digest); !ok) return ok;
    // A blank name is the same as none; a control character would reach the
    // page's list as it stands.
    const bool named = text(c.name, 200).has_value() && !has_control_character(c.name, false);
    if (!named || c.revision == 0 || c.model_id != package.id) return fail("Invalid configuration metadata");
    const auto recipe = std::find_if(package.recipes.begin(), package.recipes.end(), [&](const PackageRecipe& r) {
        return r.id == c.recipe_id && r.version == c.recipe_version;
    });
    if (recipe == package.recipes.end()) return fail("Captured recipe missing");
    return validate_defaults(c.defaults, recipe->capabilities);
}

StoreResult<void> PackageStore::validate_registry(const LibraryRegistry& r) const {
    // Each manifest is read, hashed and parsed once per validation, however
    // many installations and configurations name it.
    std::map<std::string, ModelPackage, std::less<>> loaded;
    const auto load = [&](std::string_view digest) -> StoreResult<const ModelPackage*> {
        if (auto it = loaded.find(digest); it != loaded.end()) return &it->second;
        auto package = load_package(digest);
        if (!package) return std::unexpected(package.error());
        return &loaded.emplace(std::string(digest), std::move(*package)).first->second;
    };
    if (r.schema_version != 1 || r.installations.size() > 256 || r.configurations.size() > 4096 ||
        r.cleanup_artifacts.size() > 4096) {
        return fail("Invalid library registry bounds");
    }
    PathSet queued;
    for (const LibraryArtifact& a : r.cleanup_artifacts) {
        if (auto ok = validate_id(a.artifact_id); !ok) return ok;
        if (auto ok = validate_digest(a.sha256); !ok) return ok;
        if (!a.managed || !queued.insert(a.path).second || a.size_bytes == 0 || !sound_artifact_path(a.path)) {
            return fail("Invalid pending library cleanup");
        }
    }
    std::set<std::string_view> ids;
    std::set<std::string_view> models;
    for (const Installation& inst : r.installations) {
        if (auto ok = validate_id(inst.id); !ok) return ok;
        if (auto ok = validate_model_id(inst.model_id); !ok) return ok;
        if (!ids.insert(inst.id).second || !models.insert(inst.model_id).second || inst.previous_digests.size() > 256 ||
            inst.artifacts.size() > 4096 || (!inst.active_digest && !inst.pending_digest)) {
            return fail("Invalid installation metadata");
        }
        std::set<std::string_view> retained;
        if (inst.active_digest) retained.insert(*inst.active_digest);
        for (const std::string& d : inst.previous_digests) {
            if (!retained.insert(d).second) return fail("Duplicate retained package");
        }
        std::vector<std::string_view> named;
        if (inst.active_digest) named.push_back(*inst.active_digest);
        if (inst.pending_digest) named.push_back(*inst.pending_digest);
        named.insert(named.end(), inst.previous_digests.begin(), inst.previous_digests.end());
        for (std::string_view d : named) {
            auto package = load(d);
            if (!package) return std::unexpected(package.error());
            if ((*package)->id != inst.model_id) return fail("Installed package model mismatch");
        }
        std::set<const LibraryArtifact*, OwnedLess> owned;
        for (const LibraryArtifact& a : inst.artifacts) {
            if (auto ok = validate_id(a.artifact_id); !ok) return ok;
            if (auto ok = validate_digest(a.sha256); !ok) return ok;
            const bool sound = owned.insert(&a).second && !queued.contains(a.path) &&
                               sound_artifact_path(a.path) && a.size_bytes > 0;
            if (!sound) return fail("Invalid artifact ownership metadata");
        }
        if (!inst.artifacts.empty()) {
            std::vector<const ModelPackage*> kept;
            std::vector<std::string_view> kept_digests;
            if (inst.active_digest) kept_digests.push_back(*inst.active_digest);
            kept_digests.insert(kept_digests.end(), inst.previous_digests.begin(), inst.previous_digests.end());
            for (std::string_view d : kept_digests) {
                auto package = load(d);
                if (!package) return std::unexpected(package.error());
                kept.push_back(*package);
            }
            for (const LibraryArtifact& a : inst.artifacts) {
                const bool belongs =
                    std::any_of(kept.begin(), kept.end(), [&](const ModelPackage* p) { return declared_by(a, *p); });
                if (!belongs) return fail("Artifact metadata does not belong to a retained package");
            }
        }
    }
    std::set<std::string_view> configuration_ids;
    for (const Configuration& c : r.configurations) {
        const auto owner = std::find_if(r.installations.begin(), r.installations.end(),
                                        [&](const Installation& i) { return i.model_id == c.model_id; });
        if (!configuration_ids.insert(c.id).second || owner == r.installations.end()) {
            return fail("Invalid configuration owner");
        }
        auto package = load(c.base_package_digest);
        if (!package) return std::unexpected(package.error());
        if (auto ok = validate_configuration(c, **package); !ok) return ok;
        const bool retained = owner->active_digest == c.base_package_digest ||
                              std::find(owner->previous_digests.begin(), owner->previous_digests.end(),
                                        c.base_package_digest) != owner->previous_digests.end();
        if (!retained) return fail("Configuration package is not retained");
    }
    return {};
}

}  // namespace tavik::local_models
