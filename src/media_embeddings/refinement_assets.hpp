#pragma once
// The identity certificate of the reranker's pinned model files, as the
// last successful worker run proved them: held in memory for one runtime
// folder and handed to the next run, which then re-hashes 1.1 GB of
// weights only when a file's identity changed. It never reaches the disk,
// so an application restart always starts with a full hash.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavik::media_embeddings::refinement_assets {

inline constexpr std::string_view MODEL = "Qwen3-VL-Reranker-2B.Q4_K_M.gguf";
inline constexpr std::string_view MODEL_SHA256 = "e4c2472ca5a85b815ecbcb1f74acd7e8930951f738c4e9d501153b6b4315d642";
inline constexpr std::string_view MODEL_BYTES = "1107410784";
inline constexpr std::string_view TEMPLATE = "chat_template.jinja";
inline constexpr std::string_view TEMPLATE_SHA256 = "3636d0f0bd6bef02654cdffdc447b79cb2cef8ab02cc75267345946291a489e4";
inline constexpr std::string_view TEMPLATE_BYTES = "5292";
// The longest certificate, written compactly; it travels on a command line.
inline constexpr std::size_t kCertificateLimit = 4096;

// Whether `value` is a certificate of exactly the two pinned files, each
// with its pinned digest and a null identity or six digit strings whose
// third (the size) is the pinned size.
bool well_formed(const nlohmann::json& value);

// The held certificate text when it was remembered for `root`.
std::optional<std::string> cached(const std::filesystem::path& root);
// Drops the held certificate, then holds `value` for `root` when it is well
// formed and fits kCertificateLimit.
bool remember(const std::filesystem::path& root, const nlohmann::json& value);
void forget();

}  // namespace tavik::media_embeddings::refinement_assets
