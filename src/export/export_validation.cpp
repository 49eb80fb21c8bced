#include "export/export_validation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::export_validation {

namespace fs = std::filesystem;
using types::export_::VideoCodec;

namespace {

std::string_view codec_extension(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::H264:
        case VideoCodec::H265:
            return "mp4";
        case VideoCodec::ProRes:
        case VideoCodec::DnxHR:
            return "mov";
        case VideoCodec::Exr:
            return "";
    }
    return "";
}

}  // namespace

std::string path_text(const fs::path& path) { return utils::lossy_utf8(path.native()); }

bool has_parent_folder(const fs::path& path) { return !path.empty() && path.has_relative_path(); }

bool path_taken(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::string sanitize_output_path(std::string_view requested, VideoCodec codec, bool overwrite) {
    fs::path path{std::string(requested)};
    if (!path.has_filename()) return std::string(requested);
    path.replace_extension(codec_extension(codec));
    if ((overwrite && codec != VideoCodec::Exr) || !path_taken(path)) return path_text(path);
    const std::string stem = path.stem().native();
    const std::string extension = path.has_extension() ? path.extension().native() : std::string();
    const fs::path parent = path.parent_path();
    for (std::uint64_t n = 1;; ++n) {
        fs::path candidate = parent / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!path_taken(candidate)) return path_text(candidate);
    }
}

Result<void> validate_output_path(const fs::path& path) {
    using error_kind::InvalidExportSettings;
    if (!has_parent_folder(path)) return std::unexpected(InvalidExportSettings{"Invalid output path: " + path_text(path)});
    const fs::path parent = path.parent_path();
    if (!path_taken(parent)) {
        return std::unexpected(InvalidExportSettings{"Output directory does not exist: " + path_text(parent)});
    }
    const fs::path probe = parent / (".tavik-write-probe-" + utils::Uuid::v4().to_string());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(InvalidExportSettings{"Cannot write to output directory " + path_text(parent) + ": " +
                                                     os_error_text(errno)});
    }
    ::close(fd);
    if (::unlink(probe.c_str()) != 0) {
        return std::unexpected(InvalidExportSettings{"Cannot clean up write probe in output directory " +
                                                     path_text(parent) + ": " + os_error_text(errno)});
    }
    return {};
}

}  // namespace tavik::commands::export_validation
