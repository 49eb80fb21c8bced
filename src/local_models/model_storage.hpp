#pragma once
// Where the local model library keeps model files: one folder the
// application downloads into (the managed folder) and up to sixteen folders
// the user added, which are only searched.
//
// A folder becomes the application's only through the marker file
// ".tavik-model-storage" holding exactly "tavik-model-storage-v1\n", written
// into an empty folder. A folder with other files in it is never adopted,
// so choosing a parent that already holds the user's files puts downloads
// into a fresh "Tavik Models" sub-folder instead, and cleanup never reaches
// into folders the application did not make. The default folder "models"
// of the data folder needs no marker.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::local_models::model_storage {

template <class T>
using StorageResult = std::expected<T, std::string>;

inline constexpr std::uint64_t kConfigByteLimit = 65'536;
inline constexpr std::uint64_t kMarkerByteLimit = 64;
inline constexpr std::size_t kMaxRoots = 16;
inline constexpr std::string_view kMarkerName = ".tavik-model-storage";
inline constexpr std::string_view kMarkerText = "tavik-model-storage-v1\n";
inline constexpr std::string_view kManagedFolderName = "Tavik Models";

// "model-storage.json" of the data folder.
struct ModelStorageConfig {
    std::uint32_t version = 1;
    std::vector<std::string> roots;
    std::string managed_directory;

    friend bool operator==(const ModelStorageConfig&, const ModelStorageConfig&) = default;
};

// The answer of the storage commands.
struct LocalModelStorage {
    std::string directory;
    std::optional<std::uint64_t> available_bytes;
};

// The application's local data folder joined with "local-video".
StorageResult<std::filesystem::path> data_directory();
inline std::filesystem::path default_managed_directory(const std::filesystem::path& data) { return data / "models"; }

// Nothing when the file is absent; a link or non-regular file is refused.
StorageResult<std::optional<std::string>> read_bounded_blocking(const std::filesystem::path& path,
                                                                std::uint64_t limit);
// "model-storage.json", else the legacy "model-roots.json", else nothing.
StorageResult<std::optional<ModelStorageConfig>> load_config_blocking(const std::filesystem::path& data);
// The stored settings, or the defaults when there are none.
StorageResult<ModelStorageConfig> current(const std::filesystem::path& data);
// Pretty JSON, keys in the file's order, no final line end.
StorageResult<std::string> encode_config(const ModelStorageConfig& config);
// Written atomically into the data folder.
StorageResult<void> write_config_blocking(const std::filesystem::path& data, const ModelStorageConfig& config);

StorageResult<bool> has_marker(const std::filesystem::path& folder);
// Marks an empty folder, or completes a marker a crash left half-written.
StorageResult<void> recover_marker(const std::filesystem::path& folder);

// The settings with `chosen` (or its "Tavik Models" sub-folder) as the
// managed folder, created and marked; the old managed folder joins the roots.
// Not written: the caller does that.
StorageResult<ModelStorageConfig> select_destination(const std::filesystem::path& chosen,
                                                     const std::filesystem::path& default_managed,
                                                     const ModelStorageConfig& settings);
// The managed folder is a real directory and either the default or marked.
StorageResult<void> validate_destination(const std::filesystem::path& managed,
                                         const std::filesystem::path& default_managed);

// The sorted "library" sub-folders of every model folder the application
// owns: the ones its cleanup may touch.
std::vector<std::filesystem::path> owned_libraries(const std::filesystem::path& data,
                                                   const std::optional<ModelStorageConfig>& settings);
StorageResult<std::vector<std::filesystem::path>> owned_library_roots(const std::filesystem::path& data);

// The folder and the free space of its nearest existing ancestor.
LocalModelStorage location_blocking(const std::filesystem::path& managed);

}  // namespace tavik::local_models::model_storage
