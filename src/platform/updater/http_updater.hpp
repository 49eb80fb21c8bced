#pragma once
// The updater service: the release feed and the package over libcurl, the
// package's minisign signature checked before its bytes are kept, and the
// installation that unpacks the package beside the install folder and swaps
// the two folders in one step.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/updater/minisign.hpp"
#include "platform/updater/service.hpp"

namespace tavik::platform::updater {

struct UpdaterSettings {
    // Feed addresses, tried in order; "{{target}}", "{{arch}}" and
    // "{{current_version}}" are filled in.
    std::vector<std::string> endpoints;
    std::string public_key;  // minisign
    std::string current_version;
    // The folder the application runs from; an update replaces it whole,
    // so it must be one a package made (it holds kInstallMarker).
    std::filesystem::path install_dir;
    std::uint64_t max_package_bytes = std::uint64_t{1} << 30;
    // The longest wait for data on one read, for every request.
    std::chrono::seconds read_timeout{10};
};

// The file at the top of every folder unpacked from a package. Only such a
// folder is replaced: a program installed into a shared prefix (~/.local,
// /usr/local) never has its neighbours swapped away with it.
inline constexpr std::string_view kInstallMarker = ".tavik-install";
// The program every package must hold, relative to its top.
inline constexpr std::string_view kPackagedProgram = "bin/tavik-app";

// "linux", and the machine name from uname(2) ("x86_64", "aarch64").
inline constexpr std::string_view kTarget = "linux";
std::string current_arch();

// Whether `offered` is a newer version than `current` (dotted numbers, an
// optional leading "v"; a pre-release sorts before its release).
bool is_newer_version(std::string_view offered, std::string_view current);

class HttpUpdater : public UpdaterService {
public:
    static std::expected<std::shared_ptr<HttpUpdater>, std::string> create(UpdaterSettings settings);

    runtime::Task<std::expected<std::optional<AvailableUpdate>, std::string>> check() override;
    runtime::Task<std::expected<std::string, UpdaterError>> download(AvailableUpdate update,
                                                                    ChunkProgress progress) override;
    runtime::Task<std::expected<void, std::string>> install(AvailableUpdate update, std::string package) override;

    // The blocking steps, run on the blocking pool by the methods above.
    std::expected<std::optional<AvailableUpdate>, std::string> check_blocking() const;
    std::expected<std::string, UpdaterError> download_blocking(const AvailableUpdate& update,
                                                               const ChunkProgress& progress) const;
    std::expected<void, std::string> install_blocking(const std::string& package) const;

private:
    HttpUpdater(UpdaterSettings settings, MinisignPublicKey key)
        : settings_(std::move(settings)), key_(key) {}
    UpdaterSettings settings_;
    MinisignPublicKey key_;
};

}  // namespace tavik::platform::updater
