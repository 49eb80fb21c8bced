#include "commands/local_model_library_catalog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "local_models/catalog_fetch.hpp"
#include "local_models/package_catalog.hpp"
#include "local_models/package_validation.hpp"
#include "server/http_client.hpp"
#include "utils/json/json.hpp"

using tavik::commands::local_model_library_catalog::CatalogPresentation;

template <>
struct tavik::json::Codec<CatalogPresentation> : tavik::json::Record<CatalogPresentation, "CatalogPresentation"> {
    static constexpr auto fields = std::tuple{
        field<"id">(&CatalogPresentation::id),
        field<"label">(&CatalogPresentation::label),
        field<"mark">(&CatalogPresentation::mark),
        field<"description">(&CatalogPresentation::description),
    };
};

namespace tavik::commands::local_model_library_catalog {

namespace {

namespace lm = local_models;
using Failed = std::unexpected<std::string>;

std::string errno_text(int code) { return std::generic_category().message(code); }

// Closes the descriptor however the read ends.
struct CustomPackageFd {
    int fd = -1;
    ~CustomPackageFd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

runtime::Task<std::expected<lm::Catalog, std::string>> fetch_catalog(std::string base) {
    std::string path(lm::kCatalogPath);
    auto fetching = lm::fetch_bytes(std::move(base), std::move(path), lm::kCatalogByteLimit);
    auto bytes = co_await std::move(fetching);
    if (!bytes) co_return Failed(std::move(bytes.error()));
    auto catalog = lm::read_catalog(*bytes);
    if (!catalog) co_return Failed(std::move(catalog.error()));
    if (auto valid = catalog->validate(); !valid) co_return Failed(std::move(valid.error()));
    co_return std::move(*catalog);
}

runtime::Task<std::expected<void, std::string>> refresh_store(const lm::PackageStore& store, const lm::Catalog& catalog,
                                                              std::string base) {
    for (const lm::CatalogModel& model : catalog.models) {
        if (store.read_package(model.package.sha256)) continue;
        auto fetching = lm::fetch_bytes(base, model.package.path, model.package.size_bytes);
        auto bytes = co_await std::move(fetching);
        if (!bytes) co_return Failed(std::move(bytes.error()));
        auto package = lm::parse_package(*bytes, server::kAppVersion);
        if (!package) co_return Failed(std::move(package.error()));
        if (package->id != model.id || package->version != model.version || package->mark != model.mark) {
            co_return Failed(std::string(kPackageMismatch));
        }
        if (auto executable = lm::validate_executable_package(*package); !executable) {
            co_return Failed(std::move(executable.error()));
        }
        auto cached = store.cache_package(*bytes, model.package.sha256, model.package.size_bytes);
        if (!cached) co_return Failed(std::move(cached.error()));
    }
    const lm::CatalogCache cache{base, catalog};
    auto envelope = json::to_value(cache);
    if (!envelope) co_return Failed(envelope.error().to_string());
    if (auto written = store.write_catalog(*envelope); !written) co_return Failed(std::move(written.error()));
    co_return std::expected<void, std::string>{};
}

std::expected<std::string, std::string> custom_package_bytes(const std::string& argument) {
    const auto first = argument.find_first_not_of(" \t\n\r\f\v");
    if (first != std::string::npos && argument[first] == '{') return argument;

    // Non-blocking so a FIFO cannot hold the command before fstat refuses it.
    CustomPackageFd file{::open(argument.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        const int code = errno;
        if (code == ELOOP) return Failed(std::string(kCustomPackageRefused));
        return Failed(errno_text(code));
    }
    struct stat meta{};
    if (::fstat(file.fd, &meta) != 0) return Failed(errno_text(errno));
    if (!S_ISREG(meta.st_mode) || static_cast<std::uint64_t>(meta.st_size) > kCustomPackageLimit) {
        return Failed(std::string(kCustomPackageRefused));
    }
    // The file may grow after fstat: read one byte past the limit to see it.
    std::string bytes;
    bytes.resize(kCustomPackageLimit + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Failed(errno_text(errno));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > kCustomPackageLimit) return Failed(std::string(kCustomPackageRefused));
    bytes.resize(filled);
    return bytes;
}

const lm::Installation* installation_of(const lm::LibrarySnapshot& snapshot, std::string_view model_id) {
    const auto& installed = snapshot.registry.installations;
    const auto found = std::find_if(installed.begin(), installed.end(),
                                    [&](const lm::Installation& i) { return i.model_id == model_id; });
    return found == installed.end() ? nullptr : &*found;
}

std::expected<lm::CatalogModel, std::string> install_entry(const lm::PackageStore& store,
                                                           const lm::LibrarySnapshot& snapshot,
                                                           std::string_view model_id) {
    if (snapshot.catalog) {
        for (const lm::CatalogModel& model : snapshot.catalog->models) {
            if (model.id == model_id) return model;
        }
    }
    const lm::Installation* installed = installation_of(snapshot, model_id);
    std::optional<std::string> digest;
    if (installed) digest = installed->pending_digest ? installed->pending_digest : installed->active_digest;
    if (!digest) return Failed(std::string(kCatalogUpdateFirst));
    auto package = store.read_package(*digest);
    if (!package) return Failed(std::move(package.error()));
    std::string_view bare = package->id;
    if (bare.starts_with("local:")) bare.remove_prefix(6);
    lm::CatalogModel entry;
    entry.id = package->id;
    entry.version = package->version;
    entry.label = package->label;
    entry.description = package->description;
    entry.mark = package->mark;
    entry.package.path = "/v0/local-models/packages/" + std::string(bare) + "/" + package->version + ".json";
    entry.package.sha256 = *digest;
    entry.package.size_bytes = 1;
    return entry;
}

std::vector<CatalogPresentation> presentation(const lm::Catalog& catalog) {
    std::vector<CatalogPresentation> shown;
    shown.reserve(catalog.models.size());
    for (const lm::CatalogModel& model : catalog.models) {
        shown.push_back({model.id, model.label, model.mark, model.description});
    }
    return shown;
}

std::expected<std::string, std::string> presentation_text(const std::vector<CatalogPresentation>& models) {
    auto text = json::to_text(models);
    if (!text) return Failed(text.error().to_string());
    return std::move(*text);
}

}  // namespace tavik::commands::local_model_library_catalog
