#include "caption/ass/auxiliary_sections.hpp"

#include "types/caption/text_scan.hpp"

namespace tavik::caption::ass {

using types::caption::trim_unicode_space;

std::optional<AuxSection> aux_section_of_header(std::string_view line) {
    // Letter case aside, as libass and the authoring tools match headers.
    std::string lower(line);
    for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "[fonts]") return AuxSection::Fonts;
    if (lower == "[graphics]") return AuxSection::Graphics;
    if (lower == "[aegisub project garbage]") return AuxSection::AegisubGarbage;
    if (lower == "[aegisub extradata]") return AuxSection::AegisubExtradata;
    return std::nullopt;
}

void AuxCollector::consume_line(AuxSection section, std::string_view line) {
    switch (section) {
        case AuxSection::Fonts:
            consume_blob_line(BlobTarget::Fonts, "fontname", line);
            return;
        case AuxSection::Graphics:
            consume_blob_line(BlobTarget::Graphics, "filename", line);
            return;
        case AuxSection::AegisubGarbage: {
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return;
            sections_.aegisub_garbage.insert_or_assign(
                std::string(trim_unicode_space(line.substr(0, colon))),
                std::string(trim_unicode_space(line.substr(colon + 1))));
            return;
        }
        case AuxSection::AegisubExtradata:
            sections_.aegisub_extradata.emplace_back(line);
            return;
    }
}

void AuxCollector::consume_blob_line(BlobTarget target, std::string_view key, std::string_view line) {
    // The key is matched exactly, lower case, with the colon right after it.
    if (line.size() >= key.size() + 1 && line.starts_with(key) && line[key.size()] == ':') {
        flush_blob();
        pending_ = Pending{target, {std::string(trim_unicode_space(line.substr(key.size() + 1))), {}}};
        return;
    }
    if (!pending_) return;  // data before the first name line belongs to no file
    std::string& data = pending_->blob.uu_data;
    if (!data.empty()) data += '\n';
    data.append(line);
}

void AuxCollector::flush_blob() {
    if (!pending_) return;
    auto& list = pending_->target == BlobTarget::Fonts ? sections_.fonts : sections_.graphics;
    list.push_back(std::move(pending_->blob));
    pending_.reset();
}

std::string write_blob_section(std::string_view key,
                               const std::vector<types::caption::EmbeddedAssBlob>& blobs) {
    std::string out;
    for (const auto& blob : blobs) {
        out.append(key).append(": ").append(blob.filename).append("\n");
        out.append(blob.uu_data);
        if (!blob.uu_data.ends_with('\n')) out += '\n';
    }
    return out;
}

}  // namespace tavik::caption::ass
