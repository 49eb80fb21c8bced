#include "agent/tools/web_pictures.hpp"

#include <span>
#include <unordered_set>

#include "agent/tools/web_address.hpp"
#include "utils/gumbo_flat.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::web_pictures {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view body) {
    return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
}

std::uint32_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::uint32_t le24(std::string_view b, std::size_t at) {
    return le16(b, at) | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16;
}

std::optional<utils::ImageHeaderSize> webp_size(std::string_view b) {
    if (b.size() < 30) return std::nullopt;
    const std::string_view chunk = b.substr(12, 4);
    if (chunk == "VP8X") return utils::ImageHeaderSize{le24(b, 24) + 1, le24(b, 27) + 1};
    if (chunk == "VP8 ") {
        // A key frame: 3 frame-tag bytes, the start code, then 14-bit sizes.
        if (b.substr(23, 3) != "\x9d\x01\x2a") return std::nullopt;
        return utils::ImageHeaderSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    }
    if (chunk == "VP8L") {
        if (static_cast<unsigned char>(b[20]) != 0x2F || b.size() < 25) return std::nullopt;
        const std::uint32_t bits = le16(b, 21) | le16(b, 23) << 16;
        return utils::ImageHeaderSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    return std::nullopt;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string picture_label_trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

const char* picture_attribute(const GumboNode& node, const char* name) {
    const GumboAttribute* found = gumbo_get_attribute(&node.v.element.attributes, name);
    return found == nullptr ? nullptr : found->value;
}

bool links_a_picture(std::string_view href) {
    std::string lowered;
    for (char c : href) lowered.push_back(lower_ascii(c));
    for (std::string_view ext : {".svg", ".png", ".jpg", ".jpeg", ".webp"}) {
        if (lowered.ends_with(ext)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> picture_format(std::string_view body) {
    if (body.starts_with("\x89PNG")) return "png";
    if (body.starts_with("\xFF\xD8\xFF")) return "jpg";
    if (body.starts_with("GIF8")) return "gif";
    // The RIFF header is 12 bytes; a WebP needs at least the first byte of
    // its chunk after it.
    if (body.size() >= 13 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP") return "webp";
    std::string head = utils::lossy_utf8(body.substr(0, kSvgSniffBytes));
    for (char& c : head) c = lower_ascii(c);
    if (head.find("<svg") != std::string::npos && head.find("<html") == std::string::npos) return "svg";
    return std::nullopt;
}

std::optional<utils::ImageHeaderSize> raster_size(std::string_view body) {
    const auto format = picture_format(body);
    if (!format) return std::nullopt;
    if (*format == "png" || *format == "jpg") return utils::image_header_size(as_bytes(body));
    if (*format == "gif") {
        if (body.size() < 10) return std::nullopt;
        return utils::ImageHeaderSize{le16(body, 6), le16(body, 8)};
    }
    if (*format == "webp") return webp_size(body);
    return std::nullopt;
}

std::optional<utils::ImageHeaderSize> decodable_size(std::string_view body, std::uint64_t max_pixels) {
    auto size = raster_size(body);
    if (!size || size->width == 0 || size->height == 0) return std::nullopt;
    if (static_cast<std::uint64_t>(size->width) * size->height > max_pixels) return std::nullopt;
    return size;
}

nlohmann::json page_pictures(std::string_view html, const utils::Url& page) {
    nlohmann::json pictures = nlohmann::json::array();
    std::unordered_set<std::string> listed;
    auto add = [&](std::string_view reference, std::string_view label) {
        auto resolved = utils::parse_url(picture_label_trimmed(reference), &page);
        if (!resolved) return;
        auto checked = web::validate_public_http_url(resolved->href());
        if (!checked) return;
        if (pictures.size() >= kMaxPagePictures) return;
        std::string href = resolved->href();
        if (!listed.insert(href).second) return;
        pictures.push_back(nlohmann::json{{"alt", picture_label_trimmed(label)}, {"url", std::move(href)}});
    };

    const utils::gumbo_flat::Parsed parsed(utils::lossy_utf8(html));
    const GumboNode* document = parsed.document();
    if (document == nullptr) return pictures;
    // Three passes keep the order: the page's own sharing picture, then its
    // images, then links to picture files.
    utils::gumbo_flat::for_each_element(*document, [&](const GumboNode& e) {
        if (e.v.element.tag != GUMBO_TAG_META) return true;
        const char* property = picture_attribute(e, "property");
        const char* content = picture_attribute(e, "content");
        if (property != nullptr && std::string_view(property) == "og:image" && content != nullptr) {
            add(content, "og:image");
        }
        return true;
    });
    utils::gumbo_flat::for_each_element(*document, [&](const GumboNode& e) {
        if (e.v.element.tag != GUMBO_TAG_IMG) return true;
        if (const char* src = picture_attribute(e, "src")) {
            const char* alt = picture_attribute(e, "alt");
            add(src, alt == nullptr ? "" : alt);
        }
        return true;
    });
    utils::gumbo_flat::for_each_element(*document, [&](const GumboNode& e) {
        if (e.v.element.tag != GUMBO_TAG_A) return true;
        const char* href = picture_attribute(e, "href");
        if (href != nullptr && *href != '\0' && links_a_picture(href)) {
            add(href, utils::gumbo_flat::text_content(e));
        }
        return true;
    });
    return pictures;
}

}  // namespace tavik::commands::agent_tools::web_pictures
