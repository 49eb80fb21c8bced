#include "ai_studio/ai_studio_creative_pins.hpp"

namespace tavik::commands::ai_studio_creative_pins {

namespace fs = std::filesystem;

fs::path pins_file_for_root(const fs::path& root) {
    return root / ".tavik" / "ai-studio" / "creative-asset-pins.json";
}

TavikError io_error(const std::error_code& ec) { return TavikError::io(os_error_text(ec.value())); }

Result<fs::path> canonical_active_root(const fs::path& active_root, const fs::path& expected_root) {
    std::error_code ec;
    fs::path active = fs::canonical(active_root, ec);
    if (ec) return std::unexpected(io_error(ec));
    const fs::path expected = fs::canonical(expected_root, ec);
    if (ec) return std::unexpected(io_error(ec));
    if (active != expected) {
        return std::unexpected(TavikError::edit_rejected("project changed while pinning a Creative Asset reference"));
    }
    return active;
}

}  // namespace tavik::commands::ai_studio_creative_pins
