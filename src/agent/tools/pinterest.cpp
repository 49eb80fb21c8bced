#include "agent/tools/pinterest.hpp"

#include <array>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "utils/gumbo_flat.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::pinterest {

namespace {

std::vector<std::string> non_empty_segments(const utils::Url& url) {
    std::vector<std::string> segments;
    for (const std::string& segment : url.path) {
        if (!segment.empty()) segments.push_back(segment);
    }
    return segments;
}

// The picture without its size folder: one picture in several sizes is one.
std::string picture_identity(const utils::Url& url) {
    std::string identity;
    for (std::size_t i = 1; i < url.path.size(); ++i) {
        if (i > 1) identity += '/';
        identity += url.path[i];
    }
    return identity;
}

const nlohmann::json* pins_of(const nlohmann::json& data) {
    for (const char* pointer : {"/initialReduxState/pins", "/props/initialReduxState/pins"}) {
        const auto at = nlohmann::json::json_pointer(pointer);
        if (data.contains(at) && data.at(at).is_object()) return &data.at(at);
    }
    return nullptr;
}

bool pin_id_is_digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string pin_title(const nlohmann::json& pin, std::string_view fallback) {
    std::string chosen(fallback);
    for (const char* key : {"title", "grid_title", "description"}) {
        const auto found = pin.find(key);
        if (found == pin.end() || !found->is_string()) continue;
        const std::string_view trimmed = utils::trim_unicode_space(found->get_ref<const std::string&>());
        if (!trimmed.empty()) {
            chosen = std::string(trimmed);
            break;
        }
    }
    return chosen.substr(0, utils::utf8_offset(chosen, kPinTitleChars));
}

}  // namespace

bool on_site(std::string_view host, const Settings& settings) {
    return host == settings.site || (host.size() > settings.site.size() && host.ends_with(settings.site) &&
                                     host[host.size() - settings.site.size() - 1] == '.');
}

bool is_board(std::string_view address, const Settings& settings) {
    const auto url = utils::parse_url(address);
    if (!url || !url->host || !on_site(*url->host, settings)) return false;
    const auto segments = non_empty_segments(*url);
    if (segments.size() < 2) return false;
    for (std::string_view reserved : {"pin", "ideas", "today", "login", "search", "settings"}) {
        if (segments[0] == reserved) return false;
    }
    return !segments[1].starts_with('_');
}

std::optional<std::string> large_image(std::string_view address, const Settings& settings) {
    auto url = utils::parse_url(address);
    if (!url || url->scheme != settings.picture_scheme || url->host != settings.picture_host) return std::nullopt;
    const auto segments = non_empty_segments(*url);
    if (segments.size() != 5) return std::nullopt;
    const std::string& size = segments[0];
    if (size == "736x" || size == "1200x" || size == "originals") return std::string(address);
    if (size != "170x" && size != "236x" && size != "474x") return std::nullopt;
    url->path = segments;
    url->path[0] = "736x";
    return url->href();
}

std::vector<PinPicture> board_pictures(std::string_view html, std::string_view address, std::string_view title,
                                       const Settings& settings) {
    std::vector<PinPicture> pins;
    if (!is_board(address, settings)) return pins;
    std::unordered_set<std::string> taken;
    const utils::gumbo_flat::Parsed parsed(utils::lossy_utf8(html));
    const GumboNode* document = parsed.document();
    if (document == nullptr) return pins;
    utils::gumbo_flat::for_each_element(*document, [&](const GumboNode& element) {
        if (pins.size() >= kMaxBoardPins) return false;
        if (element.v.element.tag != GUMBO_TAG_SCRIPT) return true;
        const GumboAttribute* id = gumbo_get_attribute(&element.v.element.attributes, "id");
        if (id == nullptr || (std::string_view(id->value) != "__PWS_INITIAL_PROPS__" &&
                              std::string_view(id->value) != "__PWS_DATA__")) {
            return true;
        }
        const auto data = json::parse_value(utils::gumbo_flat::text_content(element));
        if (!data) return true;
        const nlohmann::json* board = pins_of(*data);
        if (board == nullptr) return true;
        // nlohmann objects iterate in ascending key order.
        for (const auto& [key, pin] : board->items()) {
            if (pins.size() >= kMaxBoardPins) break;
            if (!pin.is_object()) continue;
            const auto pin_id = pin.find("id");
            if (pin_id == pin.end() || !pin_id->is_string() || !pin_id_is_digits(pin_id->get<std::string>())) continue;
            const auto images = pin.find("images");
            if (images == pin.end() || !images->is_object()) continue;
            std::optional<std::string> image;
            for (const char* size : {"736x", "1200x", "orig", "474x", "236x", "170x"}) {
                const auto sized = images->find(size);
                if (sized == images->end() || !sized->is_object()) continue;
                const auto url = sized->find("url");
                if (url == sized->end() || !url->is_string()) continue;
                image = large_image(url->get<std::string>(), settings);
                if (image) break;
            }
            if (!image) continue;
            const auto parsed_image = utils::parse_url(*image);
            if (!parsed_image || !taken.insert(picture_identity(*parsed_image)).second) continue;
            pins.push_back(PinPicture{*image, settings.pin_base + "/pin/" + pin_id->get<std::string>() + "/",
                                      pin_title(pin, title)});
        }
        return pins.size() < kMaxBoardPins;
    });
    return pins;
}

}  // namespace tavik::commands::agent_tools::pinterest
