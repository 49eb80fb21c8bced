#include "taviklang/parser/letter.hpp"

#include <unicode/uchar.h>

namespace taviklang::parser {

bool is_letter(char32_t code_point) {
    if (code_point < 0x80) {
        return (code_point >= U'a' && code_point <= U'z') || (code_point >= U'A' && code_point <= U'Z');
    }
    if (code_point > 0x10FFFF) return false;
    return (U_GET_GC_MASK(static_cast<UChar32>(code_point)) & U_GC_L_MASK) != 0;
}

}  // namespace taviklang::parser
