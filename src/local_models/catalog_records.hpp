#pragma once
// The product server's catalogue of local model packages: one entry per
// offered model, with how to show it and where its manifest lies (with the
// manifest's exact size and digest). Read strictly; validated by
// Catalog::validate before anything uses it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "local_models/package_schema.hpp"
#include "utils/json/json.hpp"

namespace tavik::local_models {

struct MemoryProfile {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frames = 0;
    std::uint32_t fps = 0;
    friend bool operator==(const MemoryProfile&, const MemoryProfile&) = default;
};

// Only validated and passed on to the page.
struct MemoryGuidance {
    std::uint64_t recommended_vram_bytes = 0;
    std::uint64_t observed_peak_bytes = 0;
    std::uint64_t headroom_bytes = 0;
    std::vector<MemoryProfile> profiles;
    friend bool operator==(const MemoryGuidance&, const MemoryGuidance&) = default;
};

// A path on the product server, not a file path.
struct PackageLocation {
    std::string path;
    std::uint64_t size_bytes = 0;
    std::string sha256;
    friend bool operator==(const PackageLocation&, const PackageLocation&) = default;
};

struct CatalogModel {
    std::string id;
    std::string version;
    std::string label;
    LocalizedDescription description;
    std::string mark;
    PackageLocation package;
    std::optional<MemoryGuidance> memory_guidance;  // written only when present
    friend bool operator==(const CatalogModel&, const CatalogModel&) = default;
};

struct Catalog {
    std::uint32_t schema_version = 0;
    std::string revision;  // opaque to the application
    std::vector<CatalogModel> models;
    friend bool operator==(const Catalog&, const Catalog&) = default;

    // The first failing rule's message; changes nothing. Nothing uses a
    // catalogue that has not passed it.
    std::expected<void, std::string> validate() const;
};

// The envelope of `catalog.json`: the catalogue of the last completed
// refresh and the server base URL it came from.
struct CatalogCache {
    std::string origin;
    Catalog catalog;
    friend bool operator==(const CatalogCache&, const CatalogCache&) = default;
};

// The bytes of a server response: exactly one JSON value, whitespace after.
std::expected<Catalog, std::string> read_catalog(std::string_view bytes);

}  // namespace tavik::local_models

template <>
struct tavik::json::Codec<tavik::local_models::MemoryProfile> : TAVIK_LOCAL_MODELS_STRICT_RECORD(MemoryProfile) {
    using R = tavik::local_models::MemoryProfile;
    static constexpr auto fields = std::tuple{
        field<"width">(&R::width),
        field<"height">(&R::height),
        field<"frames">(&R::frames),
        field<"fps">(&R::fps),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::MemoryGuidance>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(MemoryGuidance) {
    using R = tavik::local_models::MemoryGuidance;
    static constexpr auto fields = std::tuple{
        field<"recommended_vram_bytes">(&R::recommended_vram_bytes),
        field<"observed_peak_bytes">(&R::observed_peak_bytes),
        field<"headroom_bytes">(&R::headroom_bytes),
        field<"profiles">(&R::profiles),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::PackageLocation>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(PackageLocation) {
    using R = tavik::local_models::PackageLocation;
    static constexpr auto fields = std::tuple{
        field<"path">(&R::path),
        field<"size_bytes">(&R::size_bytes),
        field<"sha256">(&R::sha256),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::CatalogModel> : TAVIK_LOCAL_MODELS_STRICT_RECORD(CatalogModel) {
    using R = tavik::local_models::CatalogModel;
    static constexpr auto fields = std::tuple{
        field<"id">(&R::id),
        field<"version">(&R::version),
        field<"label">(&R::label),
        field<"description">(&R::description),
        field<"mark">(&R::mark),
        field<"package">(&R::package),
        field<"memory_guidance">(&R::memory_guidance).skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::Catalog> : TAVIK_LOCAL_MODELS_STRICT_RECORD(Catalog) {
    using R = tavik::local_models::Catalog;
    static constexpr auto fields = std::tuple{
        field<"schema_version">(&R::schema_version),
        field<"revision">(&R::revision),
        field<"models">(&R::models),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::CatalogCache> : TAVIK_LOCAL_MODELS_STRICT_RECORD(CatalogCache) {
    using R = tavik::local_models::CatalogCache;
    static constexpr auto fields = std::tuple{field<"origin">(&R::origin), field<"catalog">(&R::catalog)};
};

TAVIK_JSON_EXTERN(tavik::local_models::Catalog);
TAVIK_JSON_EXTERN(tavik::local_models::CatalogCache);
