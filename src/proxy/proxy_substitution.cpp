#include "proxy/proxy_substitution.hpp"

#include "media_catalog/proxy.hpp"
#include "types/media.hpp"

namespace tavik::commands::preview {

bool substitute_proxy_media(types::MediaItem& item, bool proxy_mode) {
    auto proxy = mlt_engine::proxy::current_proxy_path(item);
    if (proxy && !proxy_mode && !mlt_engine::proxy::is_synced_proxy(*proxy)) proxy.reset();
    if (!proxy) return false;

    // The proxy is made at the display size divided by its profile's divisor,
    // in square pixels.
    const auto size =
        mlt_engine::proxy::proxy_dimensions(item, item.proxy_profile.value_or(types::ProxyProfile::Performance));
    item.file_path = std::move(*proxy);
    item.is_offline = false;
    item.media_info.width = size.width;
    item.media_info.height = size.height;
    item.media_info.pixel_aspect_ratio = 1.0;
    item.media_info.fps = 24.0;
    item.display_rotation_degrees = 0;
    item.display_flip_horizontal = false;
    item.color.source = types::ColorSpace{types::ColorPrimaries::Bt709, types::ColorTransfer::Bt1886,
                                          types::ColorRange::Limited, std::nullopt};
    item.color.interpretation.reset();
    return true;
}

}  // namespace tavik::commands::preview
