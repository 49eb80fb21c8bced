#include "caption/format_dispatch.hpp"

#include <sys/stat.h>

#include "caption/ass/parse.hpp"
#include "caption/ass/write.hpp"
#include "caption/file_bytes.hpp"
#include "caption/import_error.hpp"
#include "caption/io/srt_file.hpp"
#include "caption/io/vtt/parse.hpp"
#include "caption/io/vtt/write.hpp"
#include "caption/sbv.hpp"
#include "caption/scan.hpp"
#include "types/caption/text_scan.hpp"
#include "types/debug_struct.hpp"
#include "utils/font_util.hpp"
#include "utils/log.hpp"

namespace tavik::commands::caption {

namespace fs = std::filesystem;
using tavik::caption::caption_file_name;
using tavik::caption::read_decoded_caption_file;
using types::caption::trim_unicode_space;

namespace {

constexpr std::string_view kAssExportTarget = "subtitle::export::ass";
// How far into a file the content test looks for an ASS script's marks.
constexpr std::size_t kAssSniffLines = 80;

bool looks_like_ass(std::string_view head) {
    bool events_header = false;
    bool dialogue = false;
    const auto lines = tavik::caption::split_lines(head);
    for (std::size_t i = 0; i < lines.size() && i < kAssSniffLines; ++i) {
        const std::string line = fonts::ascii_lower(std::string(trim_unicode_space(lines[i])));
        events_header = events_header || line == "[events]";
        dialogue = dialogue || (line.size() > 8 && line.starts_with("dialogue:"));
    }
    return events_header && dialogue;
}

bool starts_with_sbv_timing(std::string_view head) {
    for (const std::string_view raw : tavik::caption::split_lines(head)) {
        const std::string_view line = trim_unicode_space(raw);
        if (line.empty()) continue;
        const std::size_t comma = line.find(',');
        return comma != std::string_view::npos &&
               tavik::caption::looks_like_sbv_time(line.substr(0, comma)) &&
               tavik::caption::looks_like_sbv_time(line.substr(comma + 1));
    }
    return false;
}

}  // namespace

Result<CaptionFile> read_known_format(const fs::path& path, CaptionFormat format) {
    switch (format) {
        case CaptionFormat::Srt:
            return tavik::caption::io::read_srt_file(path);
        case CaptionFormat::Vtt:
            return tavik::caption::io::vtt::read_vtt_file(path);
        case CaptionFormat::Ass:
            return tavik::caption::ass::read_ass_file(path);
        case CaptionFormat::Sbv:
            break;
    }
    auto decoded = read_decoded_caption_file(path);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto file = tavik::caption::parse_sbv_text(caption_file_name(path), decoded->text);
    if (!file) return file;
    file->source_path = path.string();
    file->source_encoding = std::move(decoded->encoding);
    return file;
}

Result<CaptionFile> parse_unknown_format_file(const fs::path& path) {
    auto decoded = read_decoded_caption_file(path);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    std::string name = caption_file_name(path);
    const std::string_view text = decoded->text;
    const std::string_view head = tavik::caption::trim_start_space(tavik::caption::strip_leading_bom(text));

    Result<CaptionFile> file = [&] {
        if (head.starts_with("WEBVTT")) return tavik::caption::io::vtt::parse_vtt_text(std::move(name), text);
        if (looks_like_ass(head)) return tavik::caption::ass::parse_ass_text(std::move(name), text);
        if (starts_with_sbv_timing(head)) return tavik::caption::parse_sbv_text(std::move(name), text);
        return tavik::caption::io::parse_srt_text(std::move(name), text);
    }();
    if (!file) return file;
    file->source_path = path.string();
    if (!file->source_encoding) file->source_encoding = std::move(decoded->encoding);
    return file;
}

std::string render_caption_text(const CaptionFile& file, CaptionFormat format) {
    switch (format) {
        case CaptionFormat::Srt:
            return tavik::caption::io::write_srt_text(file);
        case CaptionFormat::Vtt:
            return tavik::caption::io::vtt::write_vtt_text(file);
        case CaptionFormat::Ass:
            for (const auto& warning : tavik::caption::ass::validate_for_export(file)) {
                log::warn(kAssExportTarget, warning.detail, {{"kind", types::debug_enum(warning.kind)}});
            }
            return tavik::caption::ass::write_ass_text(file);
        case CaptionFormat::Sbv:
            break;
    }
    return tavik::caption::write_sbv_text(file);
}

Result<CaptionFile> import_caption_file_now(const std::string& file_path,
                                            std::optional<CaptionFormat> format) {
    const fs::path path(file_path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected(
            tavik::caption::caption_import_error("not_found", "File not found: " + file_path));
    }
    if (format) return read_known_format(path, *format);
    if (const auto by_extension = types::caption::from_extension(tavik::caption::file_extension(path))) {
        return read_known_format(path, *by_extension);
    }
    return parse_unknown_format_file(path);
}

}  // namespace tavik::commands::caption
