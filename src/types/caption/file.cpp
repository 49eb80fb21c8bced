#include "types/caption/file.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/animation.hpp"
#include "types/debug_struct.hpp"
#include "types/project_path.hpp"

namespace tavik::types::caption {

CaptionFile CaptionFile::create(std::string name) {
    CaptionFile file;
    file.id = utils::Uuid::v4();
    file.name = std::move(name);
    file.layers.push_back(CaptionLayer::create("Layer 1"));
    return file;
}

bool operator==(const CaptionFile& a, const CaptionFile& b) {
    const bool same_path = a.source_path.has_value() == b.source_path.has_value() &&
                           (!a.source_path || same_path_components(*a.source_path, *b.source_path));
    return a.id == b.id && a.name == b.name && a.language == b.language && a.layers == b.layers &&
           a.source_format == b.source_format && same_path &&
           a.source_encoding == b.source_encoding && a.styles == b.styles &&
           a.script_info == b.script_info && a.ass_aux == b.ass_aux &&
           a.vtt_header == b.vtt_header && a.import_warnings == b.import_warnings;
}

namespace {

std::string warning_debug(const tavik::caption::CaptionImportWarning& w) {
    return DebugStruct("CaptionImportWarning")
        .field("line", debug_option(w.line, [](std::uint32_t v) { return std::to_string(v); }))
        .field("kind", debug_enum(w.kind))
        .field("detail", debug_quoted(w.detail))
        .finish();
}

template <class T, class F>
std::string list_debug(const std::vector<T>& list, F&& render) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        out += render(list[i]);
    }
    return out + "]";
}

}  // namespace

std::string to_debug_string(const CaptionFile& f) {
    const auto text = [](const std::string& v) { return debug_quoted(v); };
    const auto styles = [](const std::vector<CaptionStyle>& list) {
        return types::to_debug_string(list);
    };
    return DebugStruct("CaptionFile")
        .field("id", debug_uuid(f.id))
        .field("name", debug_quoted(f.name))
        .field("language", debug_option(f.language, text))
        .field("layers", types::to_debug_string(f.layers))
        .field("source_format", debug_name(f.source_format))
        .field("source_path", debug_option(f.source_path, text))
        .field("source_encoding", debug_option(f.source_encoding, text))
        .field("styles", debug_option(f.styles, styles))
        .field(
            "script_info",
            debug_option(f.script_info, [](const AssScriptInfo& i) { return to_debug_string(i); }))
        .field("ass_aux",
               debug_option(f.ass_aux, [](const AssAuxSections& a) { return to_debug_string(a); }))
        .field("vtt_header",
               debug_option(f.vtt_header, [](const VttHeader& h) { return to_debug_string(h); }))
        .field("import_warnings", list_debug(f.import_warnings, warning_debug))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const CaptionFile& file) {
    return os << to_debug_string(file);
}

}  // namespace tavik::types::caption

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::caption::CaptionFile);
