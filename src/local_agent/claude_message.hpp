#pragma once
// The Claude Code driver's user message: a text block (when there is text,
// or nothing else), then one image block per image, in order.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::server::local_runtime {
struct LocalRuntimeImage;
}

namespace tavik::local_agent {

// {"type":"image","source":{"data":…,"media_type":…,"type":"base64"}} per
// image; mime and data are copied, never decoded.
std::vector<nlohmann::json> image_blocks(const std::vector<server::local_runtime::LocalRuntimeImage>& images);

// {"role":"user","content":[…]} with the blocks above.
nlohmann::json user_message(std::string_view text, const std::vector<server::local_runtime::LocalRuntimeImage>& images);

}  // namespace tavik::local_agent
