#include "types/export/side_output.hpp"

#include <string_view>

#include "caption/format_dispatch.hpp"
#include "types/debug_struct.hpp"

namespace tavik::types::export_ {

namespace {

constexpr std::string_view kUnresolved =
    "Sidecar captions requested but the active caption document could not be resolved";

std::string_view extension(caption::CaptionFormat format) {
    switch (format) {
        case caption::CaptionFormat::Srt: return "srt";
        case caption::CaptionFormat::Vtt: return "vtt";
        case caption::CaptionFormat::Ass: return "ass";
        case caption::CaptionFormat::Sbv: return "sbv";
    }
    return "srt";
}

TavikError invalid(std::string message) {
    return error_kind::InvalidExportSettings{std::move(message)};
}

// The path without the extension of its file name: the last dot of the name
// and what follows, unless that dot is the name's first character.
std::string without_extension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= name_start) return path;
    return path.substr(0, dot);
}

// A language becomes part of the file name; one that could name another
// folder would move the sidecar away from the video.
bool usable_in_file_name(std::string_view language) {
    return language != "." && language != ".." &&
           language.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<std::vector<SideOutput>> build_side_outputs(const ExportRequest& request,
                                                   const SequenceSnapshot& snapshot) {
    const ExportCaptionConfig& captions = request.settings.subtitles;
    const Sequence& sequence = snapshot.sequence;
    if (captions.mode != CaptionExportMode::Sidecar || !sequence.active_caption_document_id) {
        return std::vector<SideOutput>{};
    }
    const caption::CaptionDocument* document = nullptr;
    for (const auto& candidate : sequence.caption_documents) {
        if (candidate.id == *sequence.active_caption_document_id) {
            document = &candidate;
            break;
        }
    }
    const caption::CaptionFile* file = document != nullptr ? document->active_file() : nullptr;
    if (file == nullptr) return std::unexpected(invalid(std::string(kUnresolved)));

    const bool has_language = captions.language && !captions.language->empty();
    if (has_language && !usable_in_file_name(*captions.language)) {
        return std::unexpected(invalid("Caption language " + debug_quoted(*captions.language) +
                                       " cannot be part of a file name"));
    }
    std::string contents = commands::caption::render_caption_text(*file, captions.format);
    std::string path = without_extension(request.output_path) + '.';
    if (has_language) path += *captions.language + '.';
    path += extension(captions.format);
    return std::vector<SideOutput>{SideOutput{std::move(path), std::move(contents)}};
}

}  // namespace tavik::types::export_
