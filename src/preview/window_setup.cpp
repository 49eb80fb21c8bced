#include "preview/window_setup.hpp"

#include "platform/app_handle.hpp"
#include "preview/native_view.hpp"

namespace tavik::window_setup {

Result<void> apply_transparent_window(platform::AppHandle& app, std::string_view label) {
    auto host = app.managed().get<preview::NativeViewHost>();
    auto applied = host ? host->apply_transparent_window(label)
                        : std::expected<void, preview::MetalPreviewError>(
                              std::unexpected(preview::MetalPreviewError::unsupported_platform()));
    if (!applied) return std::unexpected(TavikError::internal(applied.error().to_string()));
    return {};
}

}  // namespace tavik::window_setup
