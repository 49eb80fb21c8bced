#include "tavik-mlt/src/timeline/export/options.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "utils/text.hpp"

namespace tavik::mlt::timeline {

namespace {

constexpr std::array<std::string_view, 22> kAudioOnlyFormats = {
    "wv",  "au",  "wav", "w64",  "mp3", "aac",  "ac3",  "oga",  "caf",  "tta",  "ape",
    "amr", "voc", "dts", "mlp", "rf64", "flac", "adts", "eac3", "opus", "aiff", "truehd"};

}  // namespace

bool format_is_audio_only(std::string_view format) {
    std::string name(utils::trim_ascii_space(format));
    std::ranges::transform(name, name.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return std::ranges::find(kAudioOnlyFormats, name) != kAudioOnlyFormats.end();
}

bool writes_video(const ExportOptions& options) {
    return !options.audio_only && !format_is_audio_only(options.container);
}

std::expected<void, MltError> validate_export_output(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        return std::unexpected(
            MltError(mlt_error_kind::InvalidExportOutput{path, std::strerror(error)}));
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
        const auto size = static_cast<long long>(st.st_size);
        return std::unexpected(MltError(mlt_error_kind::InvalidExportOutput{
            path, "expected a non-empty regular file, got " + std::to_string(size) + " bytes"}));
    }
    return {};
}

}  // namespace tavik::mlt::timeline
