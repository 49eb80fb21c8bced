#include "utils/unicode_nfc.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace tavik::utils {

std::string to_nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (U_FAILURE(status)) {
        std::string out;
        source.toUTF8String(out);
        return out;
    }
    // Most names are already composed; skip the copy then.
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) {
        std::string out;
        source.toUTF8String(out);
        return out;
    }
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalised = nfc->normalize(source, status);
    std::string out;
    (U_SUCCESS(status) ? normalised : source).toUTF8String(out);
    return out;
}

}  // namespace tavik::utils
