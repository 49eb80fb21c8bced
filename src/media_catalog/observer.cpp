#include "media_catalog/observer.hpp"

#include <sys/stat.h>

#include "utils/path_components.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::media_catalog {

namespace fs = std::filesystem;

std::optional<VolumeIdentity> Probe::identify_through_ancestors(const fs::path& path) const {
    fs::path at = path;
    for (;;) {
        if (auto identity = identify(at)) return identity;
        fs::path parent = at.parent_path();
        if (parent.empty() || parent == at) return std::nullopt;
        at = std::move(parent);
    }
}

std::optional<VolumeIdentity> OsProbe::identify(const fs::path& path) const {
    return volume::imp::identify(path, tables_);
}

std::optional<FileFacts> OsProbe::metadata(const fs::path& path) const {
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_mtim.tv_sec < 0) {
        return std::nullopt;
    }
    return FileFacts{static_cast<std::int64_t>(facts.st_size), static_cast<std::int64_t>(facts.st_mtim.tv_sec)};
}

std::string_view text(FileState state) {
    switch (state) {
        case FileState::Online: return "online";
        case FileState::Offline: return "offline";
        case FileState::Missing: return "missing";
        case FileState::Unlinked: break;
    }
    return "unlinked";
}

namespace observer {

namespace {

std::string last_name(const fs::path& path) {
    std::string last;
    for (const auto& part : path) {
        if (part.empty() || part == "." || part.has_root_directory()) continue;
        last = part.native();
    }
    return last;
}

// Whether `inner` lies strictly below `outer`, by whole components.
bool strictly_below(const fs::path& inner, const fs::path& outer) {
    std::string rest;
    return utils::strip_path_prefix(inner.native(), outer.native(), rest) && !rest.empty();
}

}  // namespace

std::string classify(const fs::path& mount_path) {
    if (utils::same_path_components(mount_path.native(), "/") || mount_path.native().size() < 4) return "system";
    return "external";
}

std::string volume_id_for(std::string_view portable_key) {
    return utils::Uuid::v5(utils::kUuidNamespaceUrl, portable_key).to_string();
}

std::vector<ObservedFile> observe(const std::vector<std::pair<std::string, fs::path>>& locations,
                                  const std::vector<KnownMount>& known_mounts, const Probe& probe) {
    std::vector<ObservedFile> out;
    for (const auto& [media_id, locator] : locations) {
        if (!locator.is_absolute()) continue;
        const auto identity = probe.identify_through_ancestors(locator);

        // The longest remembered mount above the file; of equal lengths the
        // later one.
        const KnownMount* known = nullptr;
        std::string rest;
        for (const auto& mount : known_mounts) {
            if (!utils::strip_path_prefix(locator.native(), mount.mount_path.native(), rest)) continue;
            if (known == nullptr || mount.mount_path.native().size() >= known->mount_path.native().size()) {
                known = &mount;
            }
        }

        ObservedFile file;
        file.media_id = media_id;
        // A remembered volume that is not mounted now: the identity, if any,
        // came from a volume that encloses its mount point (the system
        // volume holding the empty mount folder).
        if (known != nullptr && (!identity || strictly_below(known->mount_path, identity->mount_path))) {
            auto path = MediaPath::from_os(locator, volume_id_for(known->portable_key), known->mount_path);
            if (!path) continue;
            file.path = std::move(*path);
            file.volume = ObservedVolume{known->portable_key, std::nullopt, std::nullopt,
                                         classify(known->mount_path)};
            file.state = FileState::Offline;
        } else if (identity) {
            auto path = MediaPath::from_os(locator, volume_id_for(identity->portable_key), identity->mount_path);
            if (!path) continue;
            file.path = std::move(*path);
            file.volume = ObservedVolume{identity->portable_key, identity->fs_kind, identity->mount_path,
                                         classify(identity->mount_path)};
            if (auto facts = probe.metadata(locator)) {
                file.size_bytes = facts->size_bytes;
                file.mtime_unix = facts->mtime_unix;
                file.state = FileState::Online;
            } else {
                file.state = FileState::Missing;
            }
        } else {
            continue;
        }
        const auto name = last_name(locator);
        file.display_name = name.empty() ? file.path.relative_path : utils::lossy_utf8(name);
        out.push_back(std::move(file));
    }
    return out;
}

}  // namespace observer

}  // namespace tavik::media_catalog
