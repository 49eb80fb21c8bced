#pragma once
// The model package manifest and its recipe contract records, read strictly
// (unknown and repeated keys refused) and written in declaration order.
//
// A manifest's digest is always taken over the bytes as received: the writer
// here only serves the library snapshot that the page reads, never bytes
// that are stored or hashed. parse_package (package_validation.hpp) is the
// only reader of manifest bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"

namespace tavik::local_models {

struct RecipeResolution {
    std::string id;
    std::string label;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string aspect_ratio;
    friend bool operator==(const RecipeResolution&, const RecipeResolution&) = default;
};

// The allowed frame counts are min, min + step, … up to max.
struct FrameBounds {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    std::uint32_t default_frames = 0;  // the key `default`
    std::uint32_t step = 0;
    friend bool operator==(const FrameBounds&, const FrameBounds&) = default;
};

struct FrameAlignment {
    std::uint32_t multiple = 0;
    std::uint32_t offset = 0;
    friend bool operator==(const FrameAlignment&, const FrameAlignment&) = default;
};

// Whole seconds.
struct ReferenceDurationBounds {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    std::uint32_t total = 0;
    friend bool operator==(const ReferenceDurationBounds&, const ReferenceDurationBounds&) = default;
};

struct RecipeCapabilities {
    std::uint32_t fps = 0;
    std::uint32_t dimension_step = 0;
    std::uint64_t max_pixels = 0;
    std::vector<RecipeResolution> resolutions;
    FrameBounds frames;
    FrameAlignment frame_alignment;
    bool first_frame = false;
    bool last_frame = false;
    bool source_video = false;
    bool audio = false;
    // An absent count: no reference of that kind.
    std::optional<std::uint32_t> reference_images;
    std::optional<std::uint32_t> reference_audios;
    std::optional<std::uint32_t> reference_videos;
    std::optional<std::uint32_t> max_total_references;
    std::optional<ReferenceDurationBounds> reference_video_seconds;
    std::optional<ReferenceDurationBounds> reference_audio_seconds;
    friend bool operator==(const RecipeCapabilities&, const RecipeCapabilities&) = default;
};

// Also the `defaults` of a saved configuration and of the save command.
struct RecipeDefaults {
    std::string resolution_id;
    std::uint32_t frames = 0;
    std::optional<std::string> seed;  // decimal text; written as null when absent
    friend bool operator==(const RecipeDefaults&, const RecipeDefaults&) = default;
};

// One ComfyUI API graph per combination of inputs. The graph is any JSON
// value when read; its form is a validation rule, not a reading one.
struct RecipeVariant {
    std::vector<std::string> inputs;
    nlohmann::json graph;
    friend bool operator==(const RecipeVariant&, const RecipeVariant&) = default;
};

struct LocalizedDescription {
    std::string en;
    std::string ko;
    friend bool operator==(const LocalizedDescription&, const LocalizedDescription&) = default;
};

struct PackageRuntime {
    std::string id;
    std::string adapter;
    std::string min_app_version;
    std::vector<std::string> platforms;
    friend bool operator==(const PackageRuntime&, const PackageRuntime&) = default;
};

struct PackageHardware {
    std::string accelerator;
    std::optional<std::uint64_t> reserve_vram_bytes;
    std::optional<std::uint64_t> minimum_free_vram_bytes;
    friend bool operator==(const PackageHardware&, const PackageHardware&) = default;
};

// `role` stays text so that an unknown role is refused by validation with
// its own message rather than by the reader.
struct PackageArtifact {
    std::string id;
    std::string role;
    std::string file_name;
    std::uint64_t size_bytes = 0;
    std::string sha256;
    std::string url;
    friend bool operator==(const PackageArtifact&, const PackageArtifact&) = default;
};

struct PackageRecipe {
    std::string id;
    std::string version;
    std::string operation;  // a LocalVideoOperation name, checked against the adapter
    std::string label;
    RecipeCapabilities capabilities;
    RecipeDefaults defaults;
    std::vector<RecipeVariant> variants;
    friend bool operator==(const PackageRecipe&, const PackageRecipe&) = default;
};

struct ModelPackage {
    std::uint32_t schema_version = 0;
    std::string id;
    std::string version;
    std::string label;
    LocalizedDescription description;
    std::string mark;
    std::string license_url;
    PackageRuntime runtime;
    PackageHardware hardware;
    std::vector<PackageArtifact> artifacts;
    std::vector<PackageRecipe> recipes;
    friend bool operator==(const ModelPackage&, const ModelPackage&) = default;
};

}  // namespace tavik::local_models

#define TAVIK_LOCAL_MODELS_STRICT_RECORD(T) \
    tavik::json::Record<tavik::local_models::T, #T, tavik::json::strict>

template <>
struct tavik::json::Codec<tavik::local_models::RecipeResolution>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(RecipeResolution) {
    using R = tavik::local_models::RecipeResolution;
    static constexpr auto fields = std::tuple{
        field<"id">(&R::id),         field<"label">(&R::label),
        field<"width">(&R::width),   field<"height">(&R::height),
        field<"aspect_ratio">(&R::aspect_ratio),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::FrameBounds> : TAVIK_LOCAL_MODELS_STRICT_RECORD(FrameBounds) {
    using R = tavik::local_models::FrameBounds;
    static constexpr auto fields = std::tuple{
        field<"min">(&R::min),
        field<"max">(&R::max),
        field<"default">(&R::default_frames),
        field<"step">(&R::step),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::FrameAlignment>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(FrameAlignment) {
    using R = tavik::local_models::FrameAlignment;
    static constexpr auto fields = std::tuple{field<"multiple">(&R::multiple), field<"offset">(&R::offset)};
};

template <>
struct tavik::json::Codec<tavik::local_models::ReferenceDurationBounds>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(ReferenceDurationBounds) {
    using R = tavik::local_models::ReferenceDurationBounds;
    static constexpr auto fields =
        std::tuple{field<"min">(&R::min), field<"max">(&R::max), field<"total">(&R::total)};
};

template <>
struct tavik::json::Codec<tavik::local_models::RecipeCapabilities>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(RecipeCapabilities) {
    using R = tavik::local_models::RecipeCapabilities;
    static constexpr auto fields = std::tuple{
        field<"fps">(&R::fps),
        field<"dimension_step">(&R::dimension_step),
        field<"max_pixels">(&R::max_pixels),
        field<"resolutions">(&R::resolutions),
        field<"frames">(&R::frames),
        field<"frame_alignment">(&R::frame_alignment),
        field<"first_frame">(&R::first_frame),
        field<"last_frame">(&R::last_frame),
        field<"source_video">(&R::source_video),
        field<"audio">(&R::audio),
        field<"reference_images">(&R::reference_images).skip_if_absent(),
        field<"reference_audios">(&R::reference_audios).skip_if_absent(),
        field<"reference_videos">(&R::reference_videos).skip_if_absent(),
        field<"max_total_references">(&R::max_total_references).skip_if_absent(),
        field<"reference_video_seconds">(&R::reference_video_seconds).skip_if_absent(),
        field<"reference_audio_seconds">(&R::reference_audio_seconds).skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::RecipeDefaults>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(RecipeDefaults) {
    using R = tavik::local_models::RecipeDefaults;
    static constexpr auto fields = std::tuple{
        field<"resolution_id">(&R::resolution_id),
        field<"frames">(&R::frames),
        field<"seed">(&R::seed),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::RecipeVariant>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(RecipeVariant) {
    using R = tavik::local_models::RecipeVariant;
    static constexpr auto fields = std::tuple{field<"inputs">(&R::inputs), field<"graph">(&R::graph)};
};

template <>
struct tavik::json::Codec<tavik::local_models::LocalizedDescription>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(LocalizedDescription) {
    using R = tavik::local_models::LocalizedDescription;
    static constexpr auto fields = std::tuple{field<"en">(&R::en), field<"ko">(&R::ko)};
};

template <>
struct tavik::json::Codec<tavik::local_models::PackageRuntime>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(PackageRuntime) {
    using R = tavik::local_models::PackageRuntime;
    static constexpr auto fields = std::tuple{
        field<"id">(&R::id),
        field<"adapter">(&R::adapter),
        field<"min_app_version">(&R::min_app_version),
        field<"platforms">(&R::platforms),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::PackageHardware>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(PackageHardware) {
    using R = tavik::local_models::PackageHardware;
    static constexpr auto fields = std::tuple{
        field<"accelerator">(&R::accelerator),
        field<"reserve_vram_bytes">(&R::reserve_vram_bytes),
        field<"minimum_free_vram_bytes">(&R::minimum_free_vram_bytes),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::PackageArtifact>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(PackageArtifact) {
    using R = tavik::local_models::PackageArtifact;
    static constexpr auto fields = std::tuple{
        field<"id">(&R::id),
        field<"role">(&R::role),
        field<"file_name">(&R::file_name),
        field<"size_bytes">(&R::size_bytes),
        field<"sha256">(&R::sha256),
        field<"url">(&R::url),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::PackageRecipe>
    : TAVIK_LOCAL_MODELS_STRICT_RECORD(PackageRecipe) {
    using R = tavik::local_models::PackageRecipe;
    static constexpr auto fields = std::tuple{
        field<"id">(&R::id),
        field<"version">(&R::version),
        field<"operation">(&R::operation),
        field<"label">(&R::label),
        field<"capabilities">(&R::capabilities),
        field<"defaults">(&R::defaults),
        field<"variants">(&R::variants),
    };
};

template <>
struct tavik::json::Codec<tavik::local_models::ModelPackage> : TAVIK_LOCAL_MODELS_STRICT_RECORD(ModelPackage) {
    using R = tavik::local_models::ModelPackage;
    static constexpr auto fields = std::tuple{
        field<"schema_version">(&R::schema_version),
        field<"id">(&R::id),
        field<"version">(&R::version),
        field<"label">(&R::label),
        field<"description">(&R::description),
        field<"mark">(&R::mark),
        field<"license_url">(&R::license_url),
        field<"runtime">(&R::runtime),
        field<"hardware">(&R::hardware),
        field<"artifacts">(&R::artifacts),
        field<"recipes">(&R::recipes),
    };
};

// RecipeDefaults is also read from the save command's arguments and from
// the registry; LocalizedDescription from the catalogue's value trees.
TAVIK_JSON_EXTERN(tavik::local_models::RecipeDefaults);
TAVIK_JSON_EXTERN(tavik::local_models::LocalizedDescription);
TAVIK_JSON_EXTERN(tavik::local_models::RecipeCapabilities);
TAVIK_JSON_EXTERN(tavik::local_models::ModelPackage);
