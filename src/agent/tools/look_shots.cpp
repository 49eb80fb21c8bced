#include "agent/tools/look_shots.hpp"

#include <map>
#include <mutex>
#include <system_error>
#include <utility>

namespace tavik::commands::agent_tools::look_shots {

namespace {

// Which version of a file a scan was made from.
struct FileVersion {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

struct ScannedFile {
    FileVersion version;
    Scan scan;
};

struct ShotScans {
    std::mutex lock;
    std::shared_ptr<const Scanner> scanner;
    std::map<std::filesystem::path, ScannedFile> files;
};

ShotScans& shot_scans() {
    static ShotScans* const scans = new ShotScans();  // used until the process ends
    return *scans;
}

std::optional<FileVersion> shot_file_version(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return FileVersion{size, modified};
}

const Scan* shot_present_scan(ShotScans& scans, const std::filesystem::path& file) {
    const std::optional<FileVersion> version = shot_file_version(file);
    const auto found = scans.files.find(file);
    if (!version || found == scans.files.end() || found->second.version != *version) return nullptr;
    return &found->second.scan;
}

}  // namespace

void install_scanner(std::optional<Scanner> scanner) {
    ShotScans& scans = shot_scans();
    std::lock_guard guard(scans.lock);
    scans.scanner = scanner ? std::make_shared<const Scanner>(std::move(*scanner)) : nullptr;
    scans.files.clear();
}

runtime::Task<void> scan_unless_scanned(std::filesystem::path file) {
    ShotScans& scans = shot_scans();
    std::shared_ptr<const Scanner> scanner;
    {
        std::lock_guard guard(scans.lock);
        if (shot_present_scan(scans, file) || !scans.scanner) co_return;
        scanner = scans.scanner;
    }
    const std::optional<FileVersion> version = shot_file_version(file);
    if (!version) co_return;
    auto scanning = runtime::spawn_blocking([scanner, file] { return (*scanner)(file); });
    std::optional<Scan> scan = co_await std::move(scanning);
    if (!scan) co_return;
    std::lock_guard guard(scans.lock);
    scans.files.insert_or_assign(file, ScannedFile{*version, std::move(*scan)});
}

std::optional<Luma> scanned_luma(const std::filesystem::path& file) {
    ShotScans& scans = shot_scans();
    std::lock_guard guard(scans.lock);
    const Scan* scan = shot_present_scan(scans, file);
    if (!scan) return std::nullopt;
    return scan->luma;
}

std::optional<std::vector<double>> scanned_scores(const std::filesystem::path& file) {
    ShotScans& scans = shot_scans();
    std::lock_guard guard(scans.lock);
    const Scan* scan = shot_present_scan(scans, file);
    if (!scan) return std::nullopt;
    return scan->scores;
}

std::optional<Scan> scanned(const std::filesystem::path& file) {
    ShotScans& scans = shot_scans();
    std::lock_guard guard(scans.lock);
    const Scan* scan = shot_present_scan(scans, file);
    if (!scan) return std::nullopt;
    return *scan;
}

}  // namespace tavik::commands::agent_tools::look_shots
