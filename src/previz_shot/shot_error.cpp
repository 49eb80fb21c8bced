#include "previz_shot/shot_error.hpp"

namespace tavik::previz_shot {

std::string PrevizShotError::to_string() const {
    struct Text {
        std::string operator()(const File& f) const { return "previz scene file: " + f.text; }
        std::string operator()(const Invalid& i) const { return "previz scene is invalid: " + i.message; }
        std::string operator()(const UnknownCamera& u) const {
            return "camera " + u.camera + " is not in the previz scene";
        }
        std::string operator()(const TooLarge& t) const {
            return "shot " + t.code + " is " + std::to_string(t.bytes) + " bytes, over the 4 MB a graphic may be";
        }
    };
    return std::visit(Text{}, kind);
}

TavikError PrevizShotError::to_tavik_error() const {
    if (const auto* file = std::get_if<File>(&kind)) return TavikError::io(file->text);
    return TavikError::internal(to_string());
}

}  // namespace tavik::previz_shot
