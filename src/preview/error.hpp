#pragma once
// The one error of the native preview and its rasterisers: a kind with a
// fixed English message, followed by the carried detail where the kind
// has one. Callers that answer the page send `to_string()`.
//
//   MetalPreviewError::text_rasterization("CTLineCreateWithAttributedString").to_string()
//   // "text rasterization failed: CTLineCreateWithAttributedString"
//
// Only the rasterisers' kinds exist yet; the monitors add theirs.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace tavik::preview {

class MetalPreviewError {
public:
    enum class Kind : std::uint8_t {
        TextRasterization,
        GraphicsRasterization,
    };

    static MetalPreviewError text_rasterization(std::string detail) {
        return {Kind::TextRasterization, std::move(detail)};
    }
    static MetalPreviewError graphics_rasterization(std::string detail) {
        return {Kind::GraphicsRasterization, std::move(detail)};
    }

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
