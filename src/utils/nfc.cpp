#include "utils/nfc.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "utils/utf8.hpp"

namespace tavik::utils {

std::string to_nfc(std::string_view text) {
    const std::string valid = lossy_utf8(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return valid;
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(valid);
    // Most names are already normalised; skip the copy then.
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return valid;
    status = U_ZERO_ERROR;
    const icu::UnicodeString normal = nfc->normalize(source, status);
    if (U_FAILURE(status)) return valid;
    std::string out;
    normal.toUTF8String(out);
    return out;
}

}  // namespace tavik::utils
