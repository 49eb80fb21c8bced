#pragma once
// The one error of the native preview and its rasterisers: a kind with a
// fixed English message, followed by the carried detail where the kind
// has one. Callers that answer the page send `to_string()`; the error has no
// conversion into the application error on purpose.
//
//   MetalPreviewError::text_rasterization("CTLineCreateWithAttributedString").to_string()
//   // "text rasterization failed: CTLineCreateWithAttributedString"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tavik::preview {

// The name the messages give our drawing back end ("failed to get software
// adapter"): monitors are drawn by the CPU, not through a GPU API.
inline constexpr std::string_view kGpuBackendName = "software";

class MetalPreviewError {
public:
    enum class Kind : std::uint8_t {
        WindowHandle,
        UnsupportedPlatform,
        MetalLayer,
        SurfaceCreation,
        NoAdapter,
        DeviceRequest,
        LockPoisoned,
        SurfaceTexture,
        DeviceLost,
        GpuSlotsUnavailable,
        CaptureMap,
        CapturePng,
        NotInitialized,
        TextRasterization,
        GraphicsRasterization,
        DecodeCancelled,
        OverlayFrameNotReady,
    };

    static MetalPreviewError window_handle(std::string detail) { return {Kind::WindowHandle, std::move(detail)}; }
    static MetalPreviewError unsupported_platform() { return {Kind::UnsupportedPlatform, {}}; }
    static MetalPreviewError metal_layer(std::string detail) { return {Kind::MetalLayer, std::move(detail)}; }
    static MetalPreviewError surface_creation(std::string detail) {
        return {Kind::SurfaceCreation, std::move(detail)};
    }
    static MetalPreviewError no_adapter() { return {Kind::NoAdapter, {}}; }
    static MetalPreviewError device_request(std::string detail) { return {Kind::DeviceRequest, std::move(detail)}; }
    static MetalPreviewError lock_poisoned() { return {Kind::LockPoisoned, {}}; }
    static MetalPreviewError surface_texture(std::string detail) {
        return {Kind::SurfaceTexture, std::move(detail)};
    }
    static MetalPreviewError device_lost() { return {Kind::DeviceLost, {}}; }
    static MetalPreviewError gpu_slots_unavailable() { return {Kind::GpuSlotsUnavailable, {}}; }
    static MetalPreviewError capture_map(std::string detail) { return {Kind::CaptureMap, std::move(detail)}; }
    static MetalPreviewError capture_png(std::string detail) { return {Kind::CapturePng, std::move(detail)}; }
    static MetalPreviewError not_initialized() { return {Kind::NotInitialized, {}}; }
    static MetalPreviewError text_rasterization(std::string detail) {
        return {Kind::TextRasterization, std::move(detail)};
    }
    static MetalPreviewError graphics_rasterization(std::string detail) {
        return {Kind::GraphicsRasterization, std::move(detail)};
    }
    // The decoder names where it stopped with a fixed text of its own.
    static MetalPreviewError decode_cancelled(std::string_view where) {
        return {Kind::DecodeCancelled, std::string(where)};
    }
    static MetalPreviewError overlay_frame_not_ready() { return {Kind::OverlayFrameNotReady, {}}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    std::string to_string() const;

    friend bool operator==(const MetalPreviewError&, const MetalPreviewError&) = default;

private:
    MetalPreviewError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

std::ostream& operator<<(std::ostream& os, const MetalPreviewError& error);

}  // namespace tavik::preview
