#pragma once
// The value rules of model packages, shared by package validation, the
// executable-package check, the catalogue and the package store's registry
// validation. Each answers success or its one fixed message.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

namespace tavik::local_models {

struct RecipeCapabilities;
struct RecipeDefaults;

using Check = std::expected<void, std::string>;

// The failure of a rule, its message copied.
inline std::unexpected<std::string> fail(std::string_view message) {
    return std::unexpected(std::string(message));
}

// Empty, or Unicode white space only.
bool is_blank(std::string_view text);
// A code point below U+0020 (line feed excepted when allowed), U+007F or a
// C1 control (U+0080 to U+009F).
bool has_control_character(std::string_view text, bool allow_line_feed);

// 1 to 128 bytes of ASCII letters, digits, "-", "." and "_", neither first
// nor last byte ".".
Check validate_id(std::string_view text);
// As validate_id after an optional "local:" prefix; the 128-byte limit
// counts the prefix.
Check validate_model_id(std::string_view text);
// 64 lower-case hexadecimal characters.
Check validate_digest(std::string_view text);
// As an identifier up to 200 bytes, and no Windows device name as its stem.
Check validate_file_name(std::string_view text);
// At most `max_bytes`, not blank, no control character but line feed.
Check text(std::string_view value, std::size_t max_bytes);
// "major.minor.patch", each part decimal digits within 32 bits.
std::expected<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::string> version(std::string_view text);
// https:// with a non-empty authority free of credentials; no white space,
// control character or backslash anywhere.
Check https_url(std::string_view text);
// Each passes validate_id and none repeats an earlier one.
Check unique_ids(std::span<const std::string> ids);

Check validate_capabilities(const RecipeCapabilities& capabilities);
Check validate_adapter_capabilities(std::string_view adapter, const RecipeCapabilities& capabilities);
Check validate_defaults(const RecipeDefaults& defaults, const RecipeCapabilities& capabilities);
// How many distinct input combinations a recipe can offer.
std::uint64_t recipe_variant_limit(const RecipeCapabilities& capabilities);

// "reference_N" with N 1 to 16 written without a leading zero.
std::optional<std::uint32_t> reference_index(std::string_view name);
// "reference_audio_N" / "reference_video_N" with N one digit 1 to 3.
std::optional<std::uint32_t> reference_audio_index(std::string_view name);
std::optional<std::uint32_t> reference_video_index(std::string_view name);

// The four runtime adapters a package may name.
bool is_known_adapter(std::string_view adapter);
bool is_image_adapter(std::string_view adapter);
inline constexpr std::string_view kOmniAdapter = "comfyui-h3-omni-v1";

}  // namespace tavik::local_models
