#include "effect_filters/color_filters/input_lut.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "types/lut_parser.hpp"
#include "base/error.hpp"
#include "assets/lut_presets.hpp"
#include "types/animation.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavik::mlt_engine::compiler::color_filters {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::mlt_engine::compiler::color_filters";

MltCompileError invalid_lut(std::filesystem::path path, std::string reason) {
    return compile_error_kind::InvalidInputLut{std::move(path), std::move(reason)};
}

bool blank(std::string_view text) { return utils::trim_unicode_space(text).empty(); }

}  // namespace

CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_input_lut_filter(
    const types::ColorOps& color_ops) {
    if (!color_ops.input_lut || blank(*color_ops.input_lut)) return std::nullopt;
    const std::string& text = *color_ops.input_lut;

    std::filesystem::path path(text);
    if (!path.is_absolute()) {
        std::optional<std::filesystem::path> preset = lut_presets::resolve(text);
        if (!preset) {
            log::warn(kLogTarget, "input LUT preset " + types::to_debug_string(text) + " is not bundled; LUT skipped");
            return std::nullopt;
        }
        path = std::move(*preset);
    }

    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec) return std::unexpected(invalid_lut(std::move(path), os_error_text(ec.value())));

    auto parsed = commands::lut_parser::parse_cube_full(canonical);
    if (!parsed) return std::unexpected(invalid_lut(std::move(canonical), parsed.error().to_string()));
    if (parsed->dimension == types::LutDimension::ThreeD) {
        return mlt::timeline::video_filter::InputLut3d{std::move(canonical)};
    }
    return mlt::timeline::video_filter::InputLut1d{std::move(canonical)};
}

}  // namespace tavik::mlt_engine::compiler::color_filters
