#include "preview/preview_error.hpp"

#include <ostream>

namespace tavik::preview {

std::string MetalPreviewError::to_string() const {
    const std::string backend(kGpuBackendName);
    switch (kind_) {
        case Kind::WindowHandle: return "failed to get window handle: " + detail_;
        case Kind::UnsupportedPlatform: return "unsupported platform \u2014 Metal preview requires macOS";
        case Kind::MetalLayer: return "failed to create Metal layer: " + detail_;
        case Kind::SurfaceCreation: return "failed to create " + backend + " surface: " + detail_;
        case Kind::NoAdapter: return "failed to get " + backend + " adapter";
        case Kind::DeviceRequest: return "failed to get " + backend + " device: " + detail_;
        case Kind::LockPoisoned: return "internal lock poisoned";
        case Kind::SurfaceTexture: return "surface texture error: " + detail_;
        case Kind::DeviceLost: return "preview GPU device lost";
        case Kind::GpuSlotsUnavailable:
            return "GPU playback slots did not become available before the startup deadline";
        case Kind::CaptureMap: return "capture buffer map failed: " + detail_;
        case Kind::CapturePng: return "capture PNG encode failed: " + detail_;
        case Kind::NotInitialized: return "metal preview not yet initialized";
        case Kind::TextRasterization: return "text rasterization failed: " + detail_;
        case Kind::GraphicsRasterization: return "graphics rasterization failed: " + detail_;
        case Kind::DecodeCancelled: return "decode cancelled at " + detail_;
        case Kind::OverlayFrameNotReady: return "program overlay frame not ready";
    }
    return detail_;
}

std::ostream& operator<<(std::ostream& os, const MetalPreviewError& error) { return os << error.to_string(); }

}  // namespace tavik::preview
