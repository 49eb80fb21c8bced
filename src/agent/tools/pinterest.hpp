#pragma once
// Pinterest addresses as web references: which addresses are boards, the
// larger form of a pin picture, and the pins a board page shows. Only the
// paths, segments and keys are fixed here; the site and its picture host
// are settings.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::commands::agent_tools::pinterest {

struct Settings {
    std::string site = "pinterest.com";     // the site's domain; its subdomains count too
    std::string picture_host = "i.pinimg.com";
    std::string picture_scheme = "https";   // pin pictures are served over it only
    std::string pin_base = "https://www.pinterest.com";  // pin pages are {pin_base}/pin/{id}/
};

// One pin of a board.
struct PinPicture {
    std::string image;  // the pin picture's address (its larger form)
    std::string page;   // the pin's page
    std::string title;  // at most 200 characters
    friend bool operator==(const PinPicture&, const PinPicture&) = default;
};

inline constexpr std::size_t kMaxBoardPins = 6;
inline constexpr std::size_t kPinTitleChars = 200;

// Whether `host` is the site's domain or a subdomain of it.
bool on_site(std::string_view host, const Settings& settings);

// A board: on the site, at least two non-empty path segments, the first not
// pin, ideas, today, login, search or settings, the second not beginning
// with "_" (a user's own pages).
bool is_board(std::string_view address, const Settings& settings);

// For a pin picture address (the picture scheme and host, five segments,
// the first a size folder): the 736x form of a 170x, 236x or 474x picture,
// the address unchanged for 736x, 1200x and originals; nothing otherwise.
std::optional<std::string> large_image(std::string_view address, const Settings& settings);

// The pins of a board page in ascending key order of the page's pin data,
// each picture once whatever its size, at most six; nothing unless
// `address` is a board. `title` labels pins that carry none.
std::vector<PinPicture> board_pictures(std::string_view html, std::string_view address, std::string_view title,
                                       const Settings& settings);

}  // namespace tavik::commands::agent_tools::pinterest
