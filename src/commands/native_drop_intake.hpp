#pragma once
// Drops from other applications onto the editor window, made into plain
// project files the page can import. Files in the temporary folder (or
// under a "TemporaryItems" folder) may vanish once the drop is over and are
// copied into the project's drop folder; a picture dragged out of a browser
// arrives as data, HTML or an address on the drag pasteboard and is saved
// there as a file. Importing is the page's next step, not this module's.
//
// The drag pasteboard is what the desktop shell recorded of the last drag
// over a window: its items in order, each holding data under pasteboard
// types (the type names below). The rules read it through `DragPasteboard`,
// so they run over a fake one in tests.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::types {
struct ProjectState;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::native_drop_intake {

namespace fs = std::filesystem;

// 128 MiB: the largest picture saved and the largest temporary file copied.
inline constexpr std::size_t kMaxDropBytes = 134217728;
inline constexpr std::string_view kUserAgent = "Tavik/0.80.0";

// Pasteboard types.
inline constexpr std::string_view kTypePng = "public.png";
inline constexpr std::string_view kTypeJpeg = "public.jpeg";
inline constexpr std::string_view kTypeGif = "com.compuserve.gif";
inline constexpr std::string_view kTypeWebp = "org.webmproject.webp";
inline constexpr std::string_view kTypeHtml = "public.html";
inline constexpr std::string_view kTypeUrl = "public.url";
inline constexpr std::string_view kTypeTiff = "public.tiff";

// One item of the drag pasteboard: data under types, in the order recorded.
struct PasteboardItem {
    std::vector<std::pair<std::string, std::string>> entries;

    // The data of the first entry of that type.
    std::optional<std::string_view> data_of(std::string_view type) const;
    // The same as text, when it is valid UTF-8.
    std::optional<std::string> string_of(std::string_view type) const;

    friend bool operator==(const PasteboardItem&, const PasteboardItem&) = default;
};

class DragPasteboard {
public:
    virtual ~DragPasteboard() = default;
    // The items of the last drag, in order; none when nothing was dragged.
    virtual std::vector<PasteboardItem> items() const = 0;
};

// What the shell recorded of the last drag over any window: a new drag
// replaces the previous one. Main-thread writes, any-thread reads.
class DragRecording final : public DragPasteboard {
public:
    // A new drag offering these MIME targets: forgets the last one and
    // answers the targets whose data the shell should ask for.
    std::vector<std::string> begin(const std::vector<std::string>& targets);
    // The data one target answered (empty data is kept: an offer of nothing).
    void received(std::string_view target, std::string_view bytes);
    std::vector<PasteboardItem> items() const override;

private:
    struct State;
    std::shared_ptr<State> state_ = make_state();
    static std::shared_ptr<State> make_state();
};

// The recording the desktop shell fills.
DragRecording& drag_recording();

// The pasteboard the commands read: the shell's recording unless another
// was installed (tests); nullptr puts the recording back.
void set_drag_pasteboard(std::shared_ptr<const DragPasteboard> pasteboard);
std::vector<PasteboardItem> drag_items();

// The pasteboard type a MIME target is recorded under; text/uri-list is
// split into one public.url item per address instead.
std::optional<std::string_view> pasteboard_type_for_target(std::string_view target);
// HTML as sent: UTF-8, or UTF-16 with its byte-order mark (Firefox), made
// UTF-8 with invalid sequences replaced.
std::string html_text_of(std::string_view bytes);
// The addresses of a text/uri-list, in order, comment lines left out.
std::vector<std::string> uri_list_entries(std::string_view bytes);

struct PictureBytes {
    std::vector<std::uint8_t> bytes;
    std::string extension;  // png, jpg, gif or webp

    friend bool operator==(const PictureBytes&, const PictureBytes&) = default;
};
// An http, https or data: address.
struct PictureAddress {
    std::string address;
    friend bool operator==(const PictureAddress&, const PictureAddress&) = default;
};
using DragPicture = std::variant<PictureBytes, PictureAddress>;

// TIFF data as PNG; nothing when it does not decode or is implausibly large.
std::optional<std::vector<std::uint8_t>> tiff_to_png(std::span<const std::uint8_t> tiff);

// The first picture an item offers: PNG, JPEG, GIF, WebP data (present and
// not empty), then an image address in its HTML, then a picture URL, then
// TIFF data converted to PNG.
std::optional<DragPicture> picture_from_item(const PasteboardItem& item);
std::vector<DragPicture> read_drag_pictures(const std::vector<PasteboardItem>& items);
// Whether any item offers a picture by the same order; TIFF data of any
// length counts, unconverted.
bool offers_picture(const std::vector<PasteboardItem>& items);

// The temporary folder (TMPDIR, else /tmp, as GLib reports it).
std::vector<fs::path> transient_roots();
// Whether a dropped file may vanish after the drop: it lies in `root`, or a
// folder of it is named "TemporaryItems". Judged on the file a path leads
// to (links resolved) when it exists, so a link out of the temporary folder
// does not count.
bool is_transient_path(const fs::path& path, const fs::path& root);

// "sources" in the project's AI studio media folder.
Result<fs::path> project_sources_dir(const types::ProjectState& project);

// "{stem}-{8 hex digits}.{extension}"; a stem that cleans to nothing is
// "dropped".
std::string unique_name(std::string_view stem, std::string_view extension);

// The address of a picture URL string (http or https, a path ending in a
// picture extension), normalised; nothing for anything else.
std::optional<std::string> picture_url(std::string_view text);
// The first img src in the HTML that is an http, https or data:image/
// address, trimmed, case kept.
std::optional<std::string> img_src_from_html(std::string_view html);
// The bytes and extension of a base64 data: address of a picture type.
Result<PictureBytes> decode_data_url(std::string_view address);
std::optional<std::string> picture_ext_for_mime(std::string_view mime);
// 1..=128 MiB bytes pass; any other length is EditRejected "the dragged
// picture is {} bytes, outside 1..=134217728".
Result<std::vector<std::uint8_t>> bounded(std::vector<std::uint8_t> bytes);

// Blocking GET of a dragged picture address, within 20 seconds in all; the
// body stops at 128 MiB whatever the answer declares.
Result<PictureBytes> download_picture(const std::string& address);

// The command: `paths` with transient files replaced by their copies in
// the drop folder; with no paths, the pictures of the drag pasteboard saved
// there, in order.
runtime::Task<Result<std::vector<std::string>>> resolve_native_drop(std::shared_ptr<state::ProjectSession> session,
                                                                    std::vector<std::string> paths);
// During a drag: whether the drag pasteboard holds a picture.
bool drag_pasteboard_offers_picture();

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::native_drop_intake
