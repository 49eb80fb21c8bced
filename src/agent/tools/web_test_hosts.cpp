#include "agent/tools/web_test_hosts.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/tools/web_address.hpp"

namespace tavik::commands::agent_tools::web {

namespace {

std::string lower_trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

void apply_loopback_test_hosts(RequestOptions& options, std::optional<std::string_view> hosts) {
    if (!hosts) return;
    auto names = std::make_shared<std::vector<std::string>>();
    for (std::string_view rest = *hosts; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        std::string name = lower_trimmed(rest.substr(0, comma));
        if (!name.empty()) names->push_back(std::move(name));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    if (names->empty()) return;

    Resolver resolve = options.resolve ? std::move(options.resolve) : Resolver(system_resolve);
    options.resolve = [names, resolve = std::move(resolve)](
                          const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
        if (std::ranges::find(*names, lower_trimmed(host)) != names->end()) return std::vector<std::string>{"127.0.0.1"};
        auto found = resolve(host);
        // The address let through below is for the listed names alone: any
        // other name that leads there is refused as it always is.
        if (found && std::ranges::find(*found, std::string("127.0.0.1")) != found->end()) {
            return std::unexpected(std::string("DNS resolved to a private or reserved target"));
        }
        return found;
    };
    AddressCheck allowed = std::move(options.allowed);
    options.allowed = [allowed = std::move(allowed)](const std::string& address) {
        if (address == "127.0.0.1") return true;
        return allowed ? allowed(address) : is_public_ip(address);
    };
}

void apply_loopback_test_hosts(RequestOptions& options) {
    const char* hosts = std::getenv(kLoopbackTestHostsVariable);
    apply_loopback_test_hosts(options, hosts == nullptr ? std::nullopt : std::optional<std::string_view>(hosts));
}

}  // namespace tavik::commands::agent_tools::web
