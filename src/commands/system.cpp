#include "commands/system.hpp"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "ipc/bind.hpp"
#include "utils/json/json.hpp"
#include "utils/url.hpp"

extern char** environ;

template <>
struct tavik::json::Codec<tavik::commands::system::FileStat>
    : tavik::json::Record<tavik::commands::system::FileStat, "FileStat"> {
    static constexpr auto fields =
        std::tuple{field<"size_bytes">(&tavik::commands::system::FileStat::size_bytes)};
};

namespace tavik::commands::system {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileManagerLabel = "file manager";
constexpr const char* kDefaultAppLabel = "default application";

bool blank(const std::string& text) {
    return std::ranges::all_of(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

std::string exit_description(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// The launchers' input: an absolute path that exists, with every link
// resolved. Anything else is refused before a program starts.
Result<fs::path> launchable(const std::string& path, std::string_view command) {
    if (blank(path)) return std::unexpected(TavikError::io(std::string(command) + ": empty path"));
    if (!fs::path(path).is_absolute()) {
        return std::unexpected(TavikError::io(std::string(command) + ": not an absolute path: '" + path + "'"));
    }
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec, path));
    return canonical;
}

// Asks the session's file manager to select the item; false when no file
// manager answers on the bus.
bool show_items_over_dbus(const std::string& uri) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    const bool shown = reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return shown;
}

bool is_desktop_launcher(const fs::path& path) {
    std::string extension = path.extension().string();
    std::ranges::transform(extension, extension.begin(),
                           [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return extension == ".desktop";
}

}  // namespace

std::string launcher_uri(const fs::path& path) {
    auto url = utils::file_url_from_path(path);
    return url ? url->href() : "file://" + path.string();
}

Result<void> start_launcher(const std::vector<std::string>& argv, const std::string& label) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ);
    if (spawned != 0) {
        return std::unexpected(TavikError::io("failed to launch " + label + ": " + std::strerror(spawned)));
    }
    // Nobody waits for the opener, but its exit must still be collected.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

Result<void> run_launcher(const std::vector<std::string>& argv, const std::string& label) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ);
    if (spawned != 0) {
        return std::unexpected(TavikError::io("failed to launch " + label + ": " + std::strerror(spawned)));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected(TavikError::io("failed to launch " + label + ": " + std::strerror(errno)));
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::unexpected(TavikError::io(label + " exited with status " + exit_description(status)));
    }
    return {};
}

Result<void> reveal_blocking(const std::string& path) {
    auto target = launchable(path, "reveal_in_finder");
    if (!target) return std::unexpected(target.error());
    if (show_items_over_dbus(launcher_uri(*target))) return {};
    // No file manager on the bus: open the folder that holds the item.
    const fs::path folder = target->has_parent_path() ? target->parent_path() : *target;
    return run_launcher({"xdg-open", launcher_uri(folder)}, kFileManagerLabel);
}

Result<void> open_blocking(const std::string& path) {
    auto target = launchable(path, "open_file");
    if (!target) return std::unexpected(target.error());
    std::error_code ec;
    const auto status = fs::status(*target, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec, path));
    if (fs::is_regular_file(status)) {
        const auto perms = status.permissions();
        const bool executable = (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
                                fs::perms::none;
        if (executable || is_desktop_launcher(*target)) {
            return std::unexpected(TavikError::io("open_file: refusing to run a program: '" + path + "'"));
        }
    }
    return run_launcher({"xdg-open", launcher_uri(*target)}, kDefaultAppLabel);
}

Result<FileStat> stat_blocking(const std::string& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec, path));
    if (!fs::is_regular_file(status)) {
        return std::unexpected(TavikError::io("stat_file: not a regular file: '" + path + "'"));
    }
    const auto size = fs::file_size(path, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec, path));
    return FileStat{size};
}

runtime::Task<Result<void>> reveal_in_finder(std::string path) {
    if (blank(path)) co_return std::unexpected(TavikError::io("reveal_in_finder: empty path"));
    auto work = [path = std::move(path)] { return reveal_blocking(path); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<Result<void>> open_file(std::string path) {
    if (blank(path)) co_return std::unexpected(TavikError::io("open_file: empty path"));
    auto work = [path = std::move(path)] { return open_blocking(path); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<Result<FileStat>> stat_file(std::string path) {
    if (blank(path)) co_return std::unexpected(TavikError::io("stat_file: empty path"));
    auto work = [path = std::move(path)] { return stat_blocking(path); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "reveal_in_finder", &reveal_in_finder,
                                       ipc::arg::json<std::string>("path"));
        !bound) {
        return bound;
    }
    if (auto bound =
            ipc::bind_command(dispatcher, "open_file", &open_file, ipc::arg::json<std::string>("path"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "stat_file", &stat_file, ipc::arg::json<std::string>("path"));
}

}  // namespace tavik::commands::system
