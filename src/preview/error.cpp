#include "preview/error.hpp"

#include <ostream>

namespace tavik::preview {

std::string MetalPreviewError::to_string() const {
    switch (kind_) {
        case Kind::TextRasterization: return "text rasterization failed: " + detail_;
        case Kind::GraphicsRasterization: return "graphics rasterization failed: " + detail_;
    }
    return detail_;
}

std::ostream& operator<<(std::ostream& os, const MetalPreviewError& error) { return os << error.to_string(); }

}  // namespace tavik::preview
