#include "local_models/package_rules.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "local_models/package_schema.hpp"

namespace tavik::local_models {
namespace {

bool id_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Non-empty, no "." at either end, identifier bytes only.
bool id_body(std::string_view s) {
    return !s.empty() && s.front() != '.' && s.back() != '.' &&
           std::all_of(s.begin(), s.end(), [](char c) { return id_byte(static_cast<unsigned char>(c)); });
}

// The code points of text the JSON reader already checked to be UTF-8.
template <class F>
bool all_code_points(std::string_view s, F&& keep) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = b;
        std::size_t n = 1;
        if (b >= 0xF0) {
            cp = b & 0x07U;
            n = 4;
        } else if (b >= 0xE0) {
            cp = b & 0x0FU;
            n = 3;
        } else if (b >= 0xC0) {
            cp = b & 0x1FU;
            n = 2;
        }
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3FU);
        }
        if (!keep(cp, i, n)) return false;
        i += n;
    }
    return true;
}

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

bool is_control(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool digits_only(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "prefixN" with N the digits of 1..max written without a leading zero.
std::optional<std::uint32_t> suffix_index(std::string_view name, std::string_view prefix, std::size_t max_digits,
                                          std::uint32_t max) {
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view n = name.substr(prefix.size());
    if (n.empty() || n.size() > max_digits || !digits_only(n) || n.front() == '0') return std::nullopt;
    std::uint32_t v = 0;
    std::from_chars(n.data(), n.data() + n.size(), v);
    if (v < 1 || v > max) return std::nullopt;
    return v;
}

constexpr std::string_view kBounds = "Invalid recipe capability bounds";
constexpr std::string_view kDefaults = "Configuration defaults exceed recipe capabilities";

}  // namespace

bool has_control_character(std::string_view value, bool allow_line_feed) {
    return !all_code_points(value, [&](std::uint32_t cp, std::size_t, std::size_t) {
        return !is_control(cp) || (allow_line_feed && cp == 0x0A);
    });
}

bool is_blank(std::string_view value) {
    return all_code_points(value, [](std::uint32_t cp, std::size_t, std::size_t) { return is_white_space(cp); });
}

Check validate_id(std::string_view text) {
    if (text.size() > 128 || !id_body(text)) return fail("Invalid package identifier");
    return {};
}

Check validate_model_id(std::string_view text) {
    if (text.size() > 128) return fail("Invalid model identifier");
    std::string_view rest = text;
    if (rest.starts_with("local:")) rest.remove_prefix(6);
    if (!id_body(rest)) return fail("Invalid package identifier");
    return {};
}

Check validate_digest(std::string_view text) {
    const bool ok = text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
                        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                    });
    if (!ok) return fail("Invalid package SHA-256");
    return {};
}

Check validate_file_name(std::string_view text) {
    constexpr std::string_view kMessage = "Invalid artifact file name";
    if (text.size() > 200 || !id_body(text)) return fail(kMessage);
    std::string stem(text.substr(0, text.find('.')));
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    static constexpr std::array<std::string_view, 4> kDevices{"CON", "PRN", "AUX", "NUL"};
    const bool device = std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end() ||
                        (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
                         stem[3] >= '1' && stem[3] <= '9');
    if (device) return fail(kMessage);
    return {};
}

Check text(std::string_view value, std::size_t max_bytes) {
    constexpr std::string_view kMessage = "Invalid package text";
    if (value.size() > max_bytes) return fail(kMessage);
    bool blank = true;
    const bool clean = all_code_points(value, [&](std::uint32_t cp, std::size_t, std::size_t) {
        if (is_control(cp) && cp != 0x0A) return false;
        if (!is_white_space(cp)) blank = false;
        return true;
    });
    if (!clean || blank) return fail(kMessage);
    return {};
}

std::expected<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::string> version(std::string_view text) {
    std::array<std::uint32_t, 3> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (count == 3 || !digits_only(part)) return std::unexpected(std::string("Invalid package version"));
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[count]);
        if (ec != std::errc() || end != part.data() + part.size()) {
            return std::unexpected(std::string("Invalid package version"));
        }
        ++count;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count != 3) return std::unexpected(std::string("Invalid package version"));
    return std::tuple{parts[0], parts[1], parts[2]};
}

Check https_url(std::string_view text) {
    constexpr std::string_view kMessage = "Package URLs require HTTPS without credentials";
    if (text.size() > 8192 || !text.starts_with("https://")) return fail(kMessage);
    const bool clean = all_code_points(text, [](std::uint32_t cp, std::size_t, std::size_t) {
        return !is_white_space(cp) && !is_control(cp) && cp != '\\';
    });
    if (!clean) return fail(kMessage);
    const std::string_view rest = text.substr(8);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return fail(kMessage);
    return {};
}

Check unique_ids(std::span<const std::string> ids) {
    std::set<std::string_view> seen;
    for (const std::string& id : ids) {
        if (auto ok = validate_id(id); !ok) return ok;
        if (!seen.insert(id).second) return fail("Duplicate package identifier");
    }
    return {};
}

Check validate_capabilities(const RecipeCapabilities& c) {
    const auto in = [](auto v, auto lo, auto hi) { return v >= lo && v <= hi; };
    const bool bounded =
        in(c.fps, 1U, 240U) && in(c.dimension_step, 1U, 1024U) && in(c.max_pixels, 1ULL, 268435456ULL) &&
        c.frames.min >= 1 && c.frames.max <= 100000 && c.frames.max >= c.frames.min && c.frames.step >= 1 &&
        c.frame_alignment.offset < c.frame_alignment.multiple && c.frame_alignment.multiple <= 1024 &&
        in(c.resolutions.size(), 1U, 128U) && (!c.reference_images || in(*c.reference_images, 1U, 16U)) &&
        (!c.reference_audios || in(*c.reference_audios, 1U, 3U)) &&
        (!c.reference_videos || in(*c.reference_videos, 1U, 3U));
    if (!bounded) return fail(kBounds);
    std::set<std::string_view> ids;
    for (const RecipeResolution& r : c.resolutions) {
        if (auto ok = validate_model_id(r.id); !ok) return ok;
        if (!ids.insert(r.id).second) return fail("Duplicate resolution identifier");
        if (auto ok = text(r.label, 200); !ok) return ok;
        if (auto ok = text(r.aspect_ratio, 32); !ok) return ok;
        const bool fits = in(r.width, 1U, 16384U) && in(r.height, 1U, 16384U) && r.width % c.dimension_step == 0 &&
                          r.height % c.dimension_step == 0 &&
                          std::uint64_t{r.width} * r.height <= c.max_pixels;
        if (!fits) return fail("Resolution exceeds recipe capabilities");
    }
    return validate_defaults(RecipeDefaults{c.resolutions.front().id, c.frames.default_frames, std::nullopt}, c);
}

Check validate_adapter_capabilities(std::string_view adapter, const RecipeCapabilities& c) {
    if (c.reference_images) {
        const std::uint32_t limit = adapter == kOmniAdapter ? 9 : adapter == "comfyui-h3-image-v1" ? 16 : 7;
        if (*c.reference_images > limit) return fail("Recipe exceeds this adapter's reference-image limit");
    }
    if (adapter != kOmniAdapter) {
        if (c.reference_videos || (c.reference_audios && *c.reference_audios > 2) || c.max_total_references ||
            c.reference_video_seconds || c.reference_audio_seconds) {
            return fail("Reference capabilities require the omni adapter");
        }
        return {};
    }
    const auto duration_ok = [](const std::optional<ReferenceDurationBounds>& d) {
        return !d || (2 <= d->min && d->min <= d->max && d->max <= d->total && d->total <= 15);
    };
    if (c.reference_video_seconds.has_value() != c.reference_videos.has_value() ||
        c.reference_audio_seconds.has_value() != c.reference_audios.has_value() ||
        !duration_ok(c.reference_video_seconds) || !duration_ok(c.reference_audio_seconds)) {
        return fail("Invalid omni reference duration contract");
    }
    const std::uint64_t sum = std::uint64_t{c.reference_images.value_or(0)} + c.reference_videos.value_or(0) +
                              c.reference_audios.value_or(0);
    const bool total_ok = c.max_total_references
                              ? sum > 0 && *c.max_total_references >= 1 && *c.max_total_references <= 12 &&
                                    *c.max_total_references <= sum
                              : sum == 0;
    if (!total_ok) return fail("Invalid omni aggregate reference limit");
    return {};
}

Check validate_defaults(const RecipeDefaults& d, const RecipeCapabilities& c) {
    const FrameBounds& f = c.frames;
    const bool fits = f.step != 0 && f.min <= d.frames && d.frames <= f.max && (d.frames - f.min) % f.step == 0 &&
                      std::any_of(c.resolutions.begin(), c.resolutions.end(),
                                  [&](const RecipeResolution& r) { return r.id == d.resolution_id; });
    if (!fits) return fail(kDefaults);
    if (d.seed) {
        std::uint64_t value = 0;
        const std::string& s = *d.seed;
        const bool ok = s.size() <= 20 && digits_only(s) &&
                        std::from_chars(s.data(), s.data() + s.size(), value).ec == std::errc();
        if (!ok) return fail("Seed must be unsigned 64-bit decimal text");
    }
    return {};
}

std::uint64_t recipe_variant_limit(const RecipeCapabilities& c) {
    const std::uint64_t flags = std::uint64_t{c.first_frame} + c.last_frame + c.source_video;
    return (std::uint64_t{c.reference_images.value_or(0)} + 1) * (std::uint64_t{1} << flags) *
           (std::uint64_t{c.reference_audios.value_or(0)} + 1) * (std::uint64_t{c.reference_videos.value_or(0)} + 1);
}

std::optional<std::uint32_t> reference_index(std::string_view name) { return suffix_index(name, "reference_", 2, 16); }
std::optional<std::uint32_t> reference_audio_index(std::string_view name) {
    return suffix_index(name, "reference_audio_", 1, 3);
}
std::optional<std::uint32_t> reference_video_index(std::string_view name) {
    return suffix_index(name, "reference_video_", 1, 3);
}

bool is_image_adapter(std::string_view adapter) {
    return adapter == "comfyui-image-v1" || adapter == "comfyui-h3-image-v1";
}
bool is_known_adapter(std::string_view adapter) {
    return is_image_adapter(adapter) || adapter == "comfyui-h3-v1" || adapter == kOmniAdapter;
}

}  // namespace tavik::local_models
