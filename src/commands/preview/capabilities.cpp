#include "commands/preview/capabilities.hpp"
#include "utils/json/value.hpp"

#include "ipc/bind.hpp"

namespace tavik::commands::preview::capabilities {

PreviewCapabilities get_preview_capabilities() { return {}; }

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "get_preview_capabilities", &get_preview_capabilities);
}

}  // namespace tavik::commands::preview::capabilities

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::preview::capabilities::PreviewCapabilities);
