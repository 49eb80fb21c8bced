#pragma once
// Taking a shelf file into the project proper: a staging copy beside its
// destination that is renamed, never replacing, onto the first free name.
// While armed, dropping the copy removes its staging file, so a failed
// adoption leaves nothing behind but folders it created.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace tavik::commands::project_storage::adopt {

class StagedAdoptCopy {
public:
    // Creates `destination_folder` (with parents), creates the staging file
    // ".tavik-adopt-<uuid>.part" there exclusively and copies `source` over
    // it. Blocking.
    static std::expected<StagedAdoptCopy, std::error_code> copy(const std::filesystem::path& source,
                                                                const std::filesystem::path& destination_folder);

    StagedAdoptCopy(StagedAdoptCopy&& other) noexcept
        : path_(std::move(other.path_)), armed_(std::exchange(other.armed_, false)) {}
    StagedAdoptCopy& operator=(StagedAdoptCopy&&) = delete;
    StagedAdoptCopy(const StagedAdoptCopy&) = delete;
    ~StagedAdoptCopy();

    struct Published {
        std::filesystem::path path;
        std::string rel_path;
    };
    // Renames the staging file onto `first_choice`, else onto the numbered
    // landings 1, 2, 3 …, each the first that is free. Disarms on success.
    // Blocking.
    std::expected<Published, std::string> publish(const std::filesystem::path& project_folder,
                                                  const std::string& landing,
                                                  const std::filesystem::path& first_choice);

    const std::filesystem::path& path() const { return path_; }
    bool armed() const { return armed_; }

private:
    explicit StagedAdoptCopy(std::filesystem::path path) : path_(std::move(path)), armed_(true) {}
    std::filesystem::path path_;
    bool armed_ = false;
};

}  // namespace tavik::commands::project_storage::adopt
