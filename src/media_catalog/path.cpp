#include "media_catalog/path.hpp"

#include <algorithm>
#include <vector>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::media_catalog {

namespace fs = std::filesystem;

namespace {

bool plain_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString to_unicode(std::string_view text) {
    // ICU replaces each invalid sequence by U+FFFD while decoding.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Form C of already-decoded text; the text itself when ICU cannot
// normalise (it then is left as decoded).
icu::UnicodeString nfc_of(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return text;
    icu::UnicodeString out = nfc->normalize(text, status);
    if (U_FAILURE(status)) return text;
    return out;
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string compose_nfc(std::string_view text) {
    if (plain_ascii(text)) return std::string(text);
    return to_utf8(nfc_of(to_unicode(text)));
}

std::string fold_path(std::string_view text) {
    if (plain_ascii(text)) return utils::ascii_lower(text);
    icu::UnicodeString composed = nfc_of(to_unicode(text));
    // The root locale: full mappings without language rules (no Turkish
    // dotless i), as lookups on every machine must agree.
    composed.toLower(icu::Locale::getRoot());
    return to_utf8(composed);
}

std::optional<MediaPath> MediaPath::from_os(const fs::path& path, std::string_view volume_id,
                                            const fs::path& mount_path) {
    auto at = path.begin();
    for (const auto& part : mount_path) {
        // A trailing separator shows as a last empty element.
        if (part.empty()) continue;
        while (at != path.end() && at->empty()) ++at;
        if (at == path.end() || at->native() != part.native()) return std::nullopt;
        ++at;
    }
    std::vector<std::string> segments;
    for (; at != path.end(); ++at) {
        const auto& part = at->native();
        if (part.empty()) continue;
        if (part == "." || part == ".." || at->has_root_directory() || at->has_root_name()) return std::nullopt;
        segments.push_back(compose_nfc(utils::lossy_utf8(part)));
    }
    if (segments.empty()) return std::nullopt;
    return MediaPath{std::string(volume_id), utils::join(segments, "/")};
}

}  // namespace tavik::media_catalog
