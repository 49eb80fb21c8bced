#pragma once
// The application as the client sees it: its data folder, a live control
// endpoint (found, or the application started in the background and waited
// for), and the JSON-RPC calls to that endpoint.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "failure.hpp"
#include "tavik-control/wire.hpp"

namespace tavik::cli {

// The waiting for a started application, replaceable in tests.
struct WaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    static WaitClock real();
};

inline constexpr std::chrono::milliseconds kPollInterval{250};
inline constexpr std::chrono::seconds kStartDeadline{90};

// The folder that holds the running executable (symbolic links resolved).
std::optional<std::filesystem::path> install_dir();

struct App {
    std::filesystem::path data_dir;

    static Outcome<App> from_env();
    // The endpoint of a running application that answered "status", nothing
    // when there is no file or it is stale.
    Outcome<std::optional<control::Endpoint>> live_endpoint() const;
    // A live endpoint, starting the application in the background when needed.
    Outcome<control::Endpoint> endpoint() const;
    Outcome<control::Endpoint> endpoint(const WaitClock& clock) const;
};

namespace app {

Outcome<nlohmann::json> call(const control::Endpoint& endpoint, std::string_view method, const nlohmann::json& params);

}  // namespace app

}  // namespace tavik::cli
