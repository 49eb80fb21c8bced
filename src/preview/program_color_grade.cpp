#include "preview/program_color_grade.hpp"

#include "types/spatial/color_ops.hpp"

namespace tavik::preview {

// The stage uniforms the blit reads are not yet matched, operation by
// operation, with the render graph's colour filters. Until they are, every
// correction is refused, so whoever asks draws the graded picture through
// the graph instead of showing a different one.
std::expected<ProgramColorGrade, std::string> ProgramColorGrade::from_color_ops(
    const types::ColorOps& ops, std::optional<std::pair<std::uint32_t, std::uint32_t>> /*size*/) {
    if (ops == types::ColorOps{}) return ProgramColorGrade{};
    return std::unexpected(std::string("the live preview cannot draw these colour operations"));
}

}  // namespace tavik::preview
