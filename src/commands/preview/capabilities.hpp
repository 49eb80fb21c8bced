#pragma once
// What the preview can draw for the page.

#include "base/error.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::preview::capabilities {

// The preview rasterises text and draws captions.
struct PreviewCapabilities {
    bool text_raster = true;
    bool captions = true;
};

PreviewCapabilities get_preview_capabilities();

// Binds get_preview_capabilities.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::preview::capabilities

template <>
struct tavik::json::Codec<tavik::commands::preview::capabilities::PreviewCapabilities>
    : tavik::json::Record<tavik::commands::preview::capabilities::PreviewCapabilities,
                          "PreviewCapabilities"> {
    using T = tavik::commands::preview::capabilities::PreviewCapabilities;
    static constexpr auto fields = std::tuple{
        field<"textRaster">(&T::text_raster),
        field<"captions">(&T::captions),
    };
};

// Compiled once, in capabilities.cpp.
TAVIK_JSON_EXTERN(tavik::commands::preview::capabilities::PreviewCapabilities);
