#pragma once
// A web page pasted as a visual reference, turned into a picture kept in the
// project: the address itself when it is a picture, else the page's own
// pictures, else an image search for the page's title on the page's own
// site. Pictures are cached under a name derived from the address, so a
// second request costs no network use; a Pinterest board gives up to six
// pin pictures. Every fetch goes through the public address guard.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/tools/pinterest.hpp"
#include "agent/tools/web_request.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::web_reference {

inline constexpr std::string_view kPreviewFolder = ".tavik/cache/web-previews";
inline constexpr std::string_view kImageSearch = "https://www.bing.com/images/search";
inline constexpr std::uint32_t kMinWidth = 200;
inline constexpr std::uint32_t kMinHeight = 120;
inline constexpr std::size_t kPageCandidates = 4;
inline constexpr std::size_t kSearchHits = 2;
inline constexpr std::size_t kPinsInFlight = 3;

// What the references reach the web with; a test maps the real host names
// to its loopback stand-ins through `request.resolve`.
struct Services {
    web::RequestOptions request;
    std::string image_search = std::string(kImageSearch);
    pinterest::Settings pinterest;
};

// One saved reference picture: its file, the page it stands for, a title.
struct WebReferencePreview {
    std::string path;
    std::string url;
    std::string title;
    friend bool operator==(const WebReferencePreview&, const WebReferencePreview&) = default;
};

// One image-search hit: the page the picture is on, the picture, its thumbnail.
struct IndexedPicture {
    std::string purl;
    std::string murl;
    std::string turl;
    friend bool operator==(const IndexedPicture&, const IndexedPicture&) = default;
};

// The lower-case BLAKE3 of the address as given ("large-v1:" before it for
// an address on Pinterest's site, where pictures are saved in their larger
// form).
std::string cache_key(std::string_view address, const pinterest::Settings& settings);
// The key of one pin picture.
std::string pin_key(std::string_view image);

// The first regular file `<key>.jpg`, `.png`, `.webp` or `.gif` in the folder.
std::optional<std::filesystem::path> saved_picture(const std::filesystem::path& folder, std::string_view key);

// The extension of a JPEG, PNG, WebP or GIF at least 200 × 120 pixels by its
// header; nothing for anything else.
std::optional<std::string> usable(std::string_view bytes);

// The host without its leading "www." (all of them), or nothing.
std::optional<std::string> site(std::string_view address);

// The hits of an image-search results page in page order: `a.iusc` elements
// whose `m` attribute is JSON holding the three strings.
std::vector<IndexedPicture> indexed_pictures(std::string_view html);

// The saved picture of the page `url` in `folder`: cached, found or none.
// Only a failed write is an error (Io "web reference picture: {}").
runtime::Task<Result<std::optional<std::filesystem::path>>> preview_in(std::filesystem::path folder, std::string url,
                                                                        std::optional<std::string> title,
                                                                        Services services);

// One pin's preview, saved under its own key; none when it cannot be had.
runtime::Task<std::optional<WebReferencePreview>> saved_pin_preview(pinterest::PinPicture pin,
                                                                   std::filesystem::path folder, Services services);

// The board's pin previews in board order, else the page's one preview, else
// none. A guard refusal of `url` is EditRejected with its message.
runtime::Task<Result<std::vector<WebReferencePreview>>> previews_in(std::filesystem::path folder, std::string url,
                                                                    std::string title, Services services);

// A saved reference picture to import: the bytes and their extension when
// `path` lies inside `folder` (both canonical) and is a JPEG, PNG, WebP or
// GIF; EditRejected "the picture is not a saved web reference" / "the saved
// web picture is not an image", or the read's I/O error.
Result<std::pair<std::string, std::string>> saved_for_import(const std::filesystem::path& folder,
                                                             const std::filesystem::path& path);

}  // namespace tavik::commands::agent_tools::web_reference
