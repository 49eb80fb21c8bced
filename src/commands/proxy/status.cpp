#include "commands/proxy/status.hpp"

namespace tavik::commands::proxy {

void reconnect_cached_proxies(types::ProjectState&, const std::filesystem::path&) {}

}  // namespace tavik::commands::proxy
