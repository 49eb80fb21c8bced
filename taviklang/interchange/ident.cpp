#include "taviklang/interchange/ident.hpp"

namespace taviklang::interchange {

std::string sanitize_ident(std::string_view name) {
    std::string ident;
    ident.reserve(name.size() + 1);
    // Working on bytes is enough: every byte of a non-ASCII character is at
    // least 0x80, so such characters (and stray invalid bytes) drop out whole.
    for (char c : name) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || digit || c == '_') {
            ident.push_back(c);
        } else if (c == ' ' || c == '-' || c == '.') {
            ident.push_back('_');
        }
    }
    if (ident.empty()) return "unnamed";
    if (ident.front() >= '0' && ident.front() <= '9') ident.insert(ident.begin(), '_');
    return ident;
}

}  // namespace taviklang::interchange
