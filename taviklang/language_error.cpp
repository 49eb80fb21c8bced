#include "taviklang/language_error.hpp"

namespace taviklang::error {

namespace {

std::string_view prefix(Kind kind) {
    switch (kind) {
        case Kind::Parse: return "Parse error: ";
        case Kind::Lint: return "Lint error: ";
        case Kind::Asset: return "Asset error: ";
        case Kind::Codegen: return "Codegen error: ";
        case Kind::Interchange: return "Interchange error: ";
        case Kind::Include: return "Include error: ";
    }
    return "Parse error: ";
}

}  // namespace

std::string TavikError::to_string() const {
    std::string out{prefix(kind)};
    out += message;
    return out;
}

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::Parse: return "Parse";
        case Kind::Lint: return "Lint";
        case Kind::Asset: return "Asset";
        case Kind::Codegen: return "Codegen";
        case Kind::Interchange: return "Interchange";
        case Kind::Include: return "Include";
    }
    return "Parse";
}

}  // namespace taviklang::error
