#pragma once
// The partner pipeline's file transfers (see pipeline_commands.hpp).
//
// An upload sends a reference picture from disk as the request's raw body
// (1 byte to 100 MiB, PNG, JPEG or WebP by its leading bytes, whatever its
// name says) through a bodiless POST or PUT description.
//
// A result download lands "{jobId}-{index}.{png|jpg|webp|mp4}" in the
// cache's "zervq-results" only after the whole body has arrived with the
// declared size and SHA-256: it streams into a private "{uuid}.part" beside
// it, flushed and renamed over the final name, so a failed or tampered
// download leaves nothing new and an earlier result untouched. Through a
// transport description the size and digest may be left out; the body is
// then bounded at 128 MiB and must not be empty.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace tavik::commands::zervq_pipeline {

inline constexpr std::uint64_t kMaxReferenceBytes = std::uint64_t{100} << 20;
inline constexpr std::uint64_t kMaxTransportResultBytes = std::uint64_t{128} << 20;

runtime::Task<std::expected<nlohmann::json, std::string>> zervq_pipeline_upload(std::string base_url,
                                                                                std::string file_path,
                                                                                nlohmann::json transport);

runtime::Task<std::expected<std::string, std::string>> zervq_pipeline_result(std::string base_url, std::string job_id,
                                                                             nlohmann::json result,
                                                                             std::optional<nlohmann::json> transport);

}  // namespace tavik::commands::zervq_pipeline
