#include "html_composition/probe.hpp"

#include <fstream>
#include <sstream>

#include "html_composition/engine.hpp"

namespace tavik::html_composition {

namespace {
// A graphic's root sits near the top; a huge file is not read whole just to
// find it.
constexpr std::streamsize kProbeBytes = 1 << 20;
}  // namespace

Result<ImportProbe> probe_for_import(const std::filesystem::path& document) {
    std::ifstream in(document, std::ios::binary);
    if (!in) return std::unexpected(TavikError::io("could not read the graphic " + document.string()));
    std::string text(static_cast<std::size_t>(kProbeBytes), '\0');
    in.read(text.data(), kProbeBytes);
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::unexpected(TavikError::io("could not read the graphic " + document.string()));
    ImportProbe probe;
    if (auto root = parse(text)) {
        probe.width = root->width;
        probe.height = root->height;
    }
    return probe;
}

}  // namespace tavik::html_composition
