#pragma once
// Finding model weight files in the user's model folders and reading just
// enough of each to describe it and to refuse a damaged one. Only the
// safetensors format is accepted: an 8-byte little-endian header length N,
// an N-byte JSON table of tensors, then the payload, which the table's
// offsets must cover exactly. Tensor data is never read, so inspecting a
// file of tens of gigabytes is one small read.
//
// Roots with a symbolic link anywhere in their path are refused; links
// inside a root are neither followed nor reported. The walk stops at depth
// 4 below a root and after 10,000 items, so a folder of unrelated data
// costs a bounded amount of work. All blocking.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "local_models/inventory.hpp"
#include "utils/json/json.hpp"

namespace tavik::local_models::discovery {

inline constexpr std::uint64_t kMaxHeaderBytes = 16'777'216;
inline constexpr std::size_t kMaxRoots = 10'000;
inline constexpr std::size_t kMaxItems = 10'000;
inline constexpr int kMaxListedDepth = 4;

struct ModelFileInspection {
    std::string path;
    std::string file_name;
    std::uint64_t size_bytes = 0;
    std::string format = "safetensors";
    std::uint64_t tensor_count = 0;
    std::vector<std::string> dtypes;
    std::optional<std::string> error;
    friend bool operator==(const ModelFileInspection&, const ModelFileInspection&) = default;
};

bool is_model_path(const std::filesystem::path& path);
std::expected<void, std::string> reject_linked_ancestors(const std::filesystem::path& path);
// Reads from the start of the open file `fd`.
std::expected<std::pair<std::uint64_t, std::vector<std::string>>, std::string> inspect_header(int fd,
                                                                                              std::uint64_t file_size);
std::expected<ModelFileInspection, std::string> inspect_model_file(const std::filesystem::path& path);
std::expected<std::vector<ModelFileInspection>, std::string> discover_model_files(
    const std::vector<std::filesystem::path>& roots);

// The discovery as the model file inventory asks for it.
DiscoverModelFiles discoverer(std::vector<std::filesystem::path> roots);

}  // namespace tavik::local_models::discovery

template <>
struct tavik::json::Codec<tavik::local_models::discovery::ModelFileInspection>
    : tavik::json::Record<tavik::local_models::discovery::ModelFileInspection, "ModelFileInspection",
                          tavik::json::strict> {
    using R = tavik::local_models::discovery::ModelFileInspection;
    static constexpr auto fields = std::tuple{
        field<"path">(&R::path),
        field<"file_name">(&R::file_name),
        field<"size_bytes">(&R::size_bytes),
        field<"format">(&R::format),
        field<"tensor_count">(&R::tensor_count),
        field<"dtypes">(&R::dtypes),
        field<"error">(&R::error),
    };
};

TAVIK_JSON_EXTERN(tavik::local_models::discovery::ModelFileInspection);
