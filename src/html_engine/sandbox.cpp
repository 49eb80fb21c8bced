#include "html_engine/sandbox.hpp"

#include "html_engine/host.hpp"

namespace tavik::html_engine_sandbox {

Result<OpenedPage> open_page(const std::filesystem::path& document) {
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(document, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec, document.string() + ": " + ec.message()));
    const auto folder = canonical.parent_path();
    if (folder.empty() || folder == canonical) return std::unexpected(TavikError::io("a graphic without a folder"));
    return OpenedPage{html_engine::file_url(canonical), folder};
}

}  // namespace tavik::html_engine_sandbox
