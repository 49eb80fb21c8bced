#include "commands/collab_folder_name.hpp"

#include <cstdint>

#include "utils/text.hpp"

namespace tavik::commands::collab {

namespace {

constexpr std::size_t kMaxFolderNameBytes = 200;

bool is_refused_in_folder_name(char32_t c) {
    switch (c) {
        case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
            return true;
        default:
            return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

// The length of the UTF-8 sequence that starts with `lead`; a byte that
// starts none counts alone and is kept as it stands.
std::size_t folder_name_sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The code point of a two-byte sequence (the only form that can hold a C1
// control), or none.
char32_t two_byte_code_point(std::string_view bytes) {
    return (static_cast<char32_t>(static_cast<unsigned char>(bytes[0]) & 0x1F) << 6) |
           (static_cast<unsigned char>(bytes[1]) & 0x3F);
}

std::string_view without_leading_full_stops(std::string_view text) {
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    return text;
}

}  // namespace

std::string sanitize_folder_name(std::string_view name) {
    std::string replaced;
    replaced.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        std::size_t length = folder_name_sequence_length(static_cast<unsigned char>(name[i]));
        if (i + length > name.size()) length = 1;
        // A lead byte without its continuation bytes is a stray byte: what
        // follows it ('/', a full stop) is judged on its own.
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) {
                length = 1;
                break;
            }
        }
        const std::string_view sequence = name.substr(i, length);
        char32_t c = 0xFFFF;
        if (length == 1) c = static_cast<unsigned char>(sequence[0]);
        if (length == 2) c = two_byte_code_point(sequence);
        if (length == 1 && c >= 0x80) c = 0xFFFF;  // a stray byte is no character to judge
        if (is_refused_in_folder_name(c)) {
            replaced.push_back('-');
        } else {
            replaced.append(sequence);
        }
        i += length;
    }
    // Until neither is left: ". ." must not come out as ".", the folder's
    // own parent entry.
    std::string_view trimmed = utils::trim_unicode_space(replaced);
    while (!trimmed.empty() && trimmed.front() == '.') {
        trimmed = utils::trim_unicode_space(without_leading_full_stops(trimmed));
    }
    if (trimmed.empty()) return "Shared Project";
    if (trimmed.size() <= kMaxFolderNameBytes) return std::string(trimmed);
    std::size_t cut = kMaxFolderNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
    return std::string(utils::trim_unicode_space(trimmed.substr(0, cut)));
}

}  // namespace tavik::commands::collab
