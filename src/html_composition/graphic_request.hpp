#pragma once
// A graphic whose frames the render compiler asks for: the composition file,
// the version of it that was seen, and the clip's page state.
//
//   {"composition":"/p/g/a.html","stamp":"2048-1500000000","state":"{…}"}

#include <optional>
#include <string>

#include "html_composition/engine.hpp"
#include "html_engine/graphics_placement.hpp"
#include "utils/json/json.hpp"

namespace tavik::html_composition {

struct GraphicRequest {
    // The composition file path as given.
    std::string composition;
    // stamp_text of the file's stamp.
    std::string stamp;
    // Page-state JSON; the key is left out when absent.
    std::optional<std::string> state;

    // The request of the file as it is on disk now, without state; none when
    // the file cannot be examined.
    static std::optional<GraphicRequest> of(const std::filesystem::path& path);
    // `of` the placement's file, with the placement's state.
    static std::optional<GraphicRequest> placed(const html_engine::GraphicsPlacement& placement);

    friend bool operator==(const GraphicRequest&, const GraphicRequest&) = default;
};

// The size in bytes, '-', and the modification time in whole nanoseconds
// since the Unix epoch (0 when missing or before the epoch), in decimal.
std::string stamp_text(const DocumentStamp& stamp);

}  // namespace tavik::html_composition

template <>
struct tavik::json::Codec<tavik::html_composition::GraphicRequest>
    : tavik::json::Record<tavik::html_composition::GraphicRequest, "GraphicRequest"> {
    using R = tavik::html_composition::GraphicRequest;
    static constexpr auto fields = std::tuple{
        field<"composition">(&R::composition),
        field<"stamp">(&R::stamp),
        field<"state">(&R::state).skip_if_absent().with_default(),
    };
};

// Compiled once, in graphic_request.cpp.
TAVIK_JSON_EXTERN(tavik::html_composition::GraphicRequest);
