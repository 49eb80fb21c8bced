#pragma once
// The records of `registry.json`: the installed models, their saved
// generation configurations and the model files queued for cleanup. The
// reader checks form and types only; the store validates the contents
// (identifiers, digests, bounds, cross-references) after every read and
// before every write. The same writer produces the snapshot's `registry`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "local_models/package_schema.hpp"
#include "utils/json/json.hpp"

namespace tavik::local_models {

// One model file on disk.
struct LibraryArtifact {
    std::string artifact_id;
    std::string path;  // absolute; writing refuses one that is not UTF-8
    std::uint64_t size_bytes = 0;
    std::string sha256;
    // Only files in storage the application manages may be deleted on
    // uninstall, and only they enter the cleanup queue.
    bool managed = false;
    friend bool operator==(const LibraryArtifact&, const LibraryArtifact&) = default;
};

struct Installation {
    std::string id;  // a random version-4 UUID
    std::string model_id;
    std::optional<std::string> active_digest;
    std::optional<std::string> pending_digest;
    std::vector<std::string> previous_digests;
    std::vector<LibraryArtifact> artifacts;
    friend bool operator==(const Installation&, const Installation&) = default;
};

struct Configuration {
    std::string id;
    std::string model_id;
    std::string name;
    std::string base_package_digest;
    std::string recipe_id;
    std::string recipe_version;
    std::uint64_t revision = 0;  // 1 when made, one more per change
    RecipeDefaults defaults;
    friend bool operator==(const Configuration&, const Configuration&) = default;
};

struct LibraryRegistry {
    std::uint32_t schema_version = 1;
    std::vector<Installation> installations;
    std::vector<Configuration> configurations;
    std::vector<LibraryArtifact> cleanup_artifacts;
    friend bool operator==(const LibraryRegistry&, const LibraryRegistry&) = default;
};

inline constexpr std::string_view kNonUtf8Path = "path contains invalid UTF-8 characters";

// The reader's own text on failure (with its position).
std::expected<LibraryRegistry, std::string> read_registry(std::string_view bytes);
// Compact, keys in declaration order.
std::expected<std::string, std::string> write_registry(const LibraryRegistry& registry);

namespace detail {
bool path_is_utf8(std::string_view path);
}  // namespace detail

}  // namespace tavik::local_models

template <>
struct tavik::json::Codec<tavik::local_models::LibraryArtifact>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(LibraryArtifact) {
    using R = tavik::local_models::LibraryArtifact;
    static constexpr auto fields = std::tuple{
        field<"artifact_id">(&R::artifact_id),
        field<"path">(&R::path),
        field<"size_bytes">(&R::size_bytes),
        field<"sha256">(&R::sha256),
        field<"managed">(&R::managed),
    };
    // A path is bytes on Linux; one that is not UTF-8 cannot be written as
    // JSON text, and says so in the words the page knows.
    template <class W>
    static bool write_here(W& w, const R& v) {
        if (!tavik::local_models::detail::path_is_utf8(v.path)) {
            return w.fail(Error(std::string(tavik::local_models::kNonUtf8Path)));
        }
        return detail::RecordTables<R>::write_all(w, v);
    }
};

template <>
struct tavik::json::Codec<tavik::local_models::Installation> : TAVIK_LOCAL_MODELS_STRICT_RECORD(Installation) {
    using R = tavik::local_models::Installation;
    static constexpr auto fields = std::tuple{
        field<"id">(&R::id),
        field<"model_id">(&R::model_id),
        field<"active_digest">(&R::active_digest),
        field<"pending_digest">(&R::pending_digest),
        field<"previous_digests">(&R::previous_digests),
        field<"artifacts">(&R::artifacts),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::Configuration>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(Configuration) {
    using R = tavik::local_models::Configuration;
    static constexpr auto fields = std::tuple{
        field<"id">(&R::id),
        field<"model_id">(&R::model_id),
        field<"name">(&R::name),
        field<"base_package_digest">(&R::base_package_digest),
        field<"recipe_id">(&R::recipe_id),
        field<"recipe_version">(&R::recipe_version),
        field<"revision">(&R::revision),
        field<"defaults">(&R::defaults),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::LibraryRegistry>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(LibraryRegistry) {
    using R = tavik::local_models::LibraryRegistry;
    static constexpr auto fields = std::tuple{
        field<"schema_version">(&R::schema_version),
        field<"installations">(&R::installations),
        field<"configurations">(&R::configurations),
        field<"cleanup_artifacts">(&R::cleanup_artifacts).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::local_models::LibraryRegistry);
