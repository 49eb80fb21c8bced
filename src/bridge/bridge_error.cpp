#include "bridge/bridge_error.hpp"

namespace tavik::bridge {

std::string BridgeError::display() const {
    const char* prefix = "";
    switch (kind_) {
        case Kind::MissingField: prefix = "Missing required field: "; break;
        case Kind::InvalidUuid: prefix = "Invalid UUID: "; break;
        case Kind::UnknownAsset: prefix = "Unknown asset reference: "; break;
        case Kind::IdentifierCollision: prefix = "Canonical identifier collision: "; break;
        case Kind::AmbiguousSequence: prefix = "Ambiguous sequence reference: "; break;
        case Kind::Io: prefix = "I/O error: "; break;
        case Kind::Parse: prefix = "Parse error: "; break;
        case Kind::UnsupportedVideoEffect: prefix = "Unsupported video effect in .tavik: "; break;
    }
    return prefix + text_;
}

TavikError BridgeError::to_tavik_error() const {
    return error_kind::ProjectCorrupted{"Bridge conversion error: " + display()};
}

}  // namespace tavik::bridge
