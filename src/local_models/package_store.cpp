#include "local_models/package_store.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/error.hpp"
#include "local_models/package_rules.hpp"
#include "local_models/package_validation.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"

namespace tavik::local_models {
namespace {

namespace fs = std::filesystem;

StoreResult<void> check_digest(std::string_view digest) { return validate_digest(digest); }

// Whether `path` exists, without following a link.
StoreResult<bool> exists_no_follow(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(os_error_text(errno));
}

}  // namespace

PackageStore::PackageStore(fs::path library_folder, std::string app_version)
    : library_folder_(std::move(library_folder)), root_(library_folder_ / "library"), app_version_(std::move(app_version)) {}

StoreResult<PackageStore> PackageStore::open(const fs::path& library_folder, std::string_view app_version) {
    const bool climbs = std::any_of(library_folder.begin(), library_folder.end(),
                                    [](const fs::path& part) { return part == ".."; });
    if (!library_folder.is_absolute() || climbs) {
        return std::unexpected(std::string("Library requires an absolute instance directory"));
    }
    PackageStore store(library_folder, std::string(app_version));
    if (auto registry = store.snapshot(); !registry) return std::unexpected(registry.error());
    return store;
}

StoreResult<ModelPackage> PackageStore::load_package(std::string_view digest) const {
    if (auto ok = check_digest(digest); !ok) return std::unexpected(ok.error());
    auto bytes = read_bounded(root_ / "packages" / (std::string(digest) + ".json"), kManifestByteLimit);
    if (!bytes) return std::unexpected(bytes.error());
    if (utils::sha256_hex(*bytes) != digest) return std::unexpected(std::string("Installed package digest mismatch"));
    return parse_package(*bytes, app_version_);
}

StoreResult<ModelPackage> verify_package_bytes(std::string_view app_version, std::string_view bytes,
                                               std::string_view digest, std::uint64_t expected_size) {
    if (auto ok = check_digest(digest); !ok) return std::unexpected(ok.error());
    if (bytes.size() != expected_size || bytes.size() > kManifestByteLimit || utils::sha256_hex(bytes) != digest) {
        return std::unexpected(std::string("Package size or digest mismatch"));
    }
    return parse_package(bytes, app_version);
}

StoreResult<void> PackageStore::cache_verified_bytes(std::string_view bytes, std::string_view digest) const {
    const fs::path path = root_ / "packages" / (std::string(digest) + ".json");
    auto present = exists_no_follow(path);
    if (!present) return std::unexpected(present.error());
    // Content-addressed: a stored manifest is never rewritten, only checked.
    if (*present) {
        if (auto stored = load_package(digest); !stored) return std::unexpected(stored.error());
        return {};
    }
    return write_atomic(path, bytes);
}

StoreResult<ModelPackage> PackageStore::cache_package(std::string_view bytes, std::string_view digest,
                                                      std::uint64_t expected_size) const {
    auto package = verify_package_bytes(app_version_, bytes, digest, expected_size);
    if (!package) return package;
    auto lock = StoreLockGuard::acquire();
    if (!lock) return std::unexpected(lock.error());
    if (auto ok = guard_root(library_folder_); !ok) return std::unexpected(ok.error());
    if (auto ok = cache_verified_bytes(bytes, digest); !ok) return std::unexpected(ok.error());
    return package;
}

StoreResult<ModelPackage> PackageStore::read_package(std::string_view digest) const {
    auto lock = StoreLockGuard::acquire();
    if (!lock) return std::unexpected(lock.error());
    if (auto ok = guard_root(library_folder_); !ok) return std::unexpected(ok.error());
    return load_package(digest);
}

StoreResult<void> validate_catalog_envelope(const nlohmann::json& envelope) {
    const bool ok = envelope.is_object() && envelope.size() == 2 && envelope.contains("origin") &&
                    envelope["origin"].is_string() && !envelope["origin"].get_ref<const std::string&>().empty() &&
                    envelope["origin"].get_ref<const std::string&>().size() <= 8192 && envelope.contains("catalog") &&
                    envelope["catalog"].is_object();
    if (!ok) return std::unexpected(std::string("Invalid catalog cache envelope"));
    return {};
}

StoreResult<std::optional<nlohmann::json>> PackageStore::read_catalog() const {
    auto lock = StoreLockGuard::acquire();
    if (!lock) return std::unexpected(lock.error());
    if (auto ok = guard_root(library_folder_); !ok) return std::unexpected(ok.error());
    const fs::path path = root_ / "catalog.json";
    auto present = exists_no_follow(path);
    if (!present) return std::unexpected(present.error());
    if (!*present) return std::optional<nlohmann::json>();
    auto bytes = read_bounded(path, kCatalogCacheByteLimit);
    if (!bytes) return std::unexpected(bytes.error());
    auto value = json::parse_value(*bytes);
    if (!value) return std::unexpected(value.error().to_string());
    if (auto ok = validate_catalog_envelope(*value); !ok) return std::unexpected(ok.error());
    return std::optional<nlohmann::json>(std::move(*value));
}

StoreResult<void> PackageStore::write_catalog(const nlohmann::json& envelope) const {
    if (auto ok = validate_catalog_envelope(envelope); !ok) return ok;
    auto text = json::to_canonical_json(envelope);
    if (!text) return std::unexpected(text.error().to_string());
    if (text->size() > kCatalogCacheByteLimit) return std::unexpected(std::string("Catalog cache exceeds byte limit"));
    auto lock = StoreLockGuard::acquire();
    if (!lock) return std::unexpected(lock.error());
    if (auto ok = guard_root(library_folder_); !ok) return ok;
    return write_atomic(root_ / "catalog.json", *text);
}

}  // namespace tavik::local_models
