#pragma once
// The image side of the ChatGPT sign-in that the Codex CLI keeps: where the
// CLI keeps its state, which picture sizes a request may name, and image
// generation on that sign-in, which this connection does not offer (every
// call answers one fixed message, so callers can pass it on unchanged).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"

namespace tavik::local_agent::image_route {

// CODEX_HOME exactly as set (even empty); otherwise HOME (else
// USERPROFILE, else nothing) joined with ".codex". Read afresh every call.
std::filesystem::path codex_home();

// The eight sizes a picture request may name, in the order the refusal
// lists them.
inline constexpr std::string_view kImageSizes[] = {"auto",      "1024x1024", "1536x1024", "1024x1536",
                                                   "2048x2048", "2048x1152", "3840x2160", "2160x3840"};

// Byte for byte one of kImageSizes, else "size must be one of auto, …".
std::expected<void, std::string> validate_size(std::string_view size);

struct GeneratedImage {
    std::vector<unsigned char> bytes;
    std::optional<std::string> revised_prompt;
};

inline constexpr std::string_view kImageGenerationUnavailable =
    "Image generation through this subscription connection is unavailable. Select an image provider explicitly.";

// Always the unavailable message; the arguments are not looked at.
runtime::Task<std::expected<GeneratedImage, std::string>> generate(std::string prompt, std::string size,
                                                                   std::vector<std::string> references,
                                                                   bool style_reference);

}  // namespace tavik::local_agent::image_route
