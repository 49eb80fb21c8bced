#pragma once
// Collecting and writing back the ASS sections the editor keeps without
// reading them: embedded fonts and graphics, and Aegisub's project data.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/caption/ass_meta.hpp"

namespace tavik::caption::ass {

enum class AuxSection : std::uint8_t { Fonts, Graphics, AegisubGarbage, AegisubExtradata };

// The auxiliary section a trimmed header line selects, or none.
std::optional<AuxSection> aux_section_of_header(std::string_view line);

// Fed by the script reader one trimmed content line at a time; comment and
// empty lines never reach it. flush_blob() must run at every section header
// and at the end of the script, so a blob still receiving data is kept.
class AuxCollector {
public:
    enum class BlobTarget : std::uint8_t { Fonts, Graphics };

    void consume_line(AuxSection section, std::string_view line);
    void consume_blob_line(BlobTarget target, std::string_view key, std::string_view line);
    void flush_blob();

    // The collected sections; call flush_blob() first.
    [[nodiscard]] types::caption::AssAuxSections into_sections() && { return std::move(sections_); }

private:
    struct Pending {
        BlobTarget target;
        types::caption::EmbeddedAssBlob blob;
    };
    types::caption::AssAuxSections sections_;
    std::optional<Pending> pending_;
};

// The lines of one blob section without its header: for each blob
// "key: filename", then its data, each line ending in "\n".
std::string write_blob_section(std::string_view key,
                               const std::vector<types::caption::EmbeddedAssBlob>& blobs);

}  // namespace tavik::caption::ass
