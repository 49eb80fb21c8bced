#pragma once
// What is particular to each adapted provider: the arguments of its
// generation tools built from the card's settings, and the card's model
// rows read from its catalogue. All pure: replies are read, never trusted,
// and malformed parts are skipped.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/json/value.hpp"

namespace tavik::mcp_connector::adapters {

// The text every Runway and Kling generation and status request carries as
// its reason.
inline constexpr std::string_view kRunRationale =
    "The user pressed Run on a Tavik generation card with these exact settings.";

// Magnific: the generation tool and its arguments (also what is priced).
std::pair<std::string, nlohmann::json> magnific_request(bool video, const nlohmann::json& settings);
std::vector<nlohmann::json> magnific_rows(bool video, std::string_view catalog_text);

// Runway: the arguments of "generate_video" / "generate_image".
nlohmann::json runway_request(bool video, const nlohmann::json& settings);
// Rows of the models "whoami" lists that the generation tool's description
// gives aspect ratios for.
std::vector<nlohmann::json> runway_rows(bool video, const nlohmann::json& whoami, std::string_view description);

// Kling: the request of a generation tool, its arguments as name/value texts.
nlohmann::json kling_request(bool video, const nlohmann::json& card);
std::vector<nlohmann::json> kling_rows(bool video, const nlohmann::json& catalog);
// "Kling Video Pro Master" for "kling-pro-master".
std::string kling_display(std::string_view text, bool video);

namespace kling_inputs {
// A string of at least 8 bytes beginning "https://": the only addresses
// Kling takes (references, upload endpoints, hosted results).
bool public_url(const nlohmann::json& value);
// The model's entry on the image-input route of that kind, if it has one.
const nlohmann::json* spec(const nlohmann::json& catalog, bool video, std::string_view model);
// Adds the reference images a model takes to its row.
void enrich(nlohmann::json& row, const nlohmann::json& catalog, bool video);
// Places the card's reference media into the model's input slots: the
// image-input tool and the completed request, or why it cannot run.
std::expected<std::pair<std::string, nlohmann::json>, std::string> route_request(const nlohmann::json& catalog,
                                                                                 bool video,
                                                                                 const nlohmann::json& card,
                                                                                 nlohmann::json request);
// The public URL of an accepted upload.
std::expected<std::string, std::string> uploaded_url(const nlohmann::json& reply);
}  // namespace kling_inputs

}  // namespace tavik::mcp_connector::adapters
