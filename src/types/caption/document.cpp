#include "types/caption/document.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/animation.hpp"
#include "types/debug_struct.hpp"

namespace tavik::types::caption {

CaptionStyle document_default_style() {
    CaptionStyle style = default_caption("Default");
    style.font_size = 56;
    style.bold = true;
    style.border_style = BorderStyle::OpaqueBox;
    style.outline = 14;  // the box padding in the opaque-box style
    style.box_radius = 12;
    style.back_color = "#CC141414";
    return style;
}

CaptionDocument CaptionDocument::create(std::string name) {
    CaptionDocument document;
    CaptionStyle style = document_default_style();
    CaptionFile file = CaptionFile::create("Captions");
    document.id = utils::Uuid::v4();
    document.name = std::move(name);
    document.active_file_id = file.id;
    document.files.push_back(std::move(file));
    document.styles.push_back(std::move(style));
    return document;
}

const CaptionFile* CaptionDocument::active_file() const {
    if (!active_file_id) return nullptr;
    for (const CaptionFile& file : files) {
        if (file.id == *active_file_id) return &file;
    }
    return nullptr;
}

std::string to_debug_string(const CaptionDocument& d) {
    return DebugStruct("CaptionDocument")
        .field("id", debug_uuid(d.id))
        .field("name", debug_quoted(d.name))
        .field("files", types::to_debug_string(d.files))
        .field("active_file_id", debug_option(d.active_file_id, debug_uuid))
        .field("styles", types::to_debug_string(d.styles))
        .field("document_version", std::to_string(d.document_version))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const CaptionDocument& document) {
    return os << to_debug_string(document);
}

}  // namespace tavik::types::caption

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::caption::CaptionDocument);
