#include "bridge/sidecar/read.hpp"

namespace tavik::bridge::sidecar {

json::Result<AppMeta> read_app_meta_text(std::string_view text) {
    return json::from_text<AppMeta>(text);
}

json::Result<AppMeta> read_app_meta_bytes(std::span<const std::uint8_t> bytes) {
    return read_app_meta_text(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

json::Result<std::string> write_app_meta_pretty(const AppMeta& meta) {
    return json::to_pretty_text(meta);
}

}  // namespace tavik::bridge::sidecar
