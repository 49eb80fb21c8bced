#include "mlt_engine/export/output_lut.hpp"

#include <filesystem>
#include <system_error>

#include "types/lut_parser.hpp"

namespace tavik::mlt_engine::export_ {
namespace {

// The detail text of a parse failure, without the kind's own prefix.
std::string reason_of(const TavikError& error) {
    if (const auto* io = error.as<error_kind::Io>()) return io->text;
    return error.to_string();
}

}  // namespace

Result<std::optional<OutputLutSpec>> build_output_lut(const std::optional<std::string>& lut_path) {
    if (!lut_path) return std::optional<OutputLutSpec>();
    const auto refuse = [&](const std::string& reason) {
        return std::unexpected(error_kind::InvalidExportSettings{"output LUT " + *lut_path + ": " + reason});
    };
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(*lut_path, ec);
    if (ec) return refuse(os_error_text(ec.value()));
    auto parsed = commands::lut_parser::parse_cube_full(canonical);
    if (!parsed) return refuse(reason_of(parsed.error()));
    return std::optional<OutputLutSpec>(
        OutputLutSpec{canonical.string(), parsed->dimension == types::LutDimension::ThreeD});
}

std::optional<mlt::timeline::OutputLut> graph_lut(const std::optional<OutputLutSpec>& lut) {
    if (!lut) return std::nullopt;
    return mlt::timeline::OutputLut{lut->path};
}

}  // namespace tavik::mlt_engine::export_
