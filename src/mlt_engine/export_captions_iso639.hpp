#pragma once
// The ISO 639 language codes, generated at build time from the iso-codes
// list: every ISO 639-3 code, and each two-letter ISO 639-1 code with the
// ISO 639-3 code of the same language. Both sorted by their first code.

#include <array>
#include <span>
#include <string_view>

namespace tavik::mlt_engine::export_captions::iso639 {

struct Alpha2 {
    std::string_view alpha2;
    std::string_view alpha3;
};

std::span<const std::string_view> alpha3_codes();
std::span<const Alpha2> alpha2_codes();

}  // namespace tavik::mlt_engine::export_captions::iso639
