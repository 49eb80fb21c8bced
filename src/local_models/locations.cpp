#include "local_models/locations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "utils/user_dirs.hpp"

namespace tavik::local_models::locations {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::expected<std::optional<fs::path>, std::string> comfy_desktop_model_root(const fs::path& config_path) {
    Fd file{::open(config_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) {
        if (errno == ENOENT) return std::optional<fs::path>{};
        return refuse(std::string("Cannot read ComfyUI model location: ") + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return refuse(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse("ComfyUI configuration must be a regular file");
    std::string bytes;
    char buffer[8192];
    while (bytes.size() <= kComfyConfigLimit) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return refuse(std::strerror(errno));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (bytes.size() > kComfyConfigLimit) return refuse("ComfyUI configuration exceeds size limit");

    const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
    if (document.is_discarded()) return refuse("Cannot parse ComfyUI model location; select the model folder manually");
    if (!document.is_object()) return std::optional<fs::path>{};
    const auto base = document.find("basePath");
    if (base == document.end() || !base->is_string()) return std::optional<fs::path>{};
    const fs::path base_path(base->get<std::string>());
    if (!base_path.is_absolute()) return refuse("ComfyUI model location must be an absolute path");

    const fs::path models = base_path / "models";
    std::error_code ec;
    const fs::file_status status = fs::status(models, ec);
    if (ec && status.type() == fs::file_type::not_found) return std::optional<fs::path>{};
    if (ec) return refuse(ec.message());
    if (!fs::is_directory(status)) return refuse("ComfyUI models path is not a directory");
    fs::path canonical = fs::canonical(models, ec);
    if (ec) return refuse(ec.message());
    return std::optional<fs::path>(std::move(canonical));
}

std::expected<fs::path, std::string> comfy_desktop_config_path() {
    // utils::config_dir() is the application's own folder inside the
    // user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
    auto own = utils::config_dir();
    if (!own) return refuse(own.error().to_string());
    return own->parent_path() / "ComfyUI" / "config.json";
}

}  // namespace tavik::local_models::locations
