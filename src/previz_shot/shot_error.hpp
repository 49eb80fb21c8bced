#pragma once
// How building or writing a shot page fails. The text form of each variant
// is what a person sees; File becomes Io and the rest Internal when the
// failure leaves the previz code.

#include <cstddef>
#include <string>
#include <variant>

#include "base/error.hpp"

namespace tavik::previz_shot {

struct PrevizShotError {
    struct File {
        std::string text;  // the I/O error's own text
    };
    struct Invalid {
        std::string message;
    };
    struct UnknownCamera {
        std::string camera;
    };
    struct TooLarge {
        std::string code;
        std::size_t bytes = 0;
    };
    std::variant<File, Invalid, UnknownCamera, TooLarge> kind;

    // "previz scene file: …", "previz scene is invalid: …", "camera … is not
    // in the previz scene", "shot … is … bytes, over the 4 MB a graphic may be".
    std::string to_string() const;
    TavikError to_tavik_error() const;
};

template <class T>
using ShotResult = std::expected<T, PrevizShotError>;

inline std::unexpected<PrevizShotError> shot_invalid(std::string message) {
    return std::unexpected(PrevizShotError{PrevizShotError::Invalid{std::move(message)}});
}

}  // namespace tavik::previz_shot
