#include "face_identity/error.hpp"

#include "base/error.hpp"

namespace tavik::face_identity {

std::string FaceIdentityError::display() const {
    switch (kind_) {
        case Kind::NotPrepared: return "Face check: prepare it first";
        case Kind::Setup: return "Face check setup: " + detail_;
        case Kind::Take: return "Face check could not read the take: " + detail_;
        case Kind::Worker:
        case Kind::Io:
        case Kind::Json: break;
    }
    return "Face check: " + detail_;
}

TavikError FaceIdentityError::to_tavik() const { return TavikError::internal(display()); }

}  // namespace tavik::face_identity
