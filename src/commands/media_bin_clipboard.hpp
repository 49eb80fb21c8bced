#pragma once
// Pasting files into the media bin. Bytes the page holds arrive as base64
// chunks and are staged as a real file in a private per-paste folder of the
// cache (<cache>/media-bin-clipboard/<paste id>/<file name>); files copied
// in a file manager are read from the system clipboard as paths. Importing
// them is the media import's business; clearing a paste removes its folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ManagedState;
}

namespace tavik::commands::media_bin_clipboard {

inline constexpr std::size_t kMaxChunkBase64 = 5592408;  // the base64 length of 4 MiB
inline constexpr std::size_t kMaxChunkBytes = 4194304;

// Any failure as the Io error carrying its text.
TavikError io_error(std::string text);

// <cache>/media-bin-clipboard, and the folder of one paste inside it.
Result<std::filesystem::path> staging_root();
Result<std::filesystem::path> staging_dir(const utils::Uuid& paste_id);

// Appends one decoded chunk to the paste's staged file and answers the
// file's path. The first chunk (offset 0) creates the paste folder and the
// file, both of which must be new; a later one must start where the file
// ends ("clipboard chunks arrived out of order").
Result<std::string> write_media_bin_clipboard_chunk(const utils::Uuid& paste_id, std::string_view file_name,
                                                    std::uint64_t offset, std::string_view base64_bytes);

// Removes the paste's folder; one that is not there counts as removed.
Result<void> clear_media_bin_clipboard_file(const utils::Uuid& paste_id);

// Paste folders left by an earlier run (no paste outlives its process).
// Failures are logged.
void remove_earlier_pastes();

// What the clipboard offers as a URI list, asked on the main thread. The
// reader calls `done` once, on the main thread, possibly later (the
// clipboard owner answers asynchronously); with no URIs the list is empty.
using UriListCallback = std::function<void(std::vector<std::string>)>;
using UriReader = std::function<void(UriListCallback done)>;
// Only the desktop shell can reach the toolkit's clipboard, and it sits
// above the commands: it manages its reader on the application handle at
// start-up, where the read below finds it by type. With none managed the
// clipboard is not available.
struct ClipboardUriReader {
    UriReader read;
};
// Manages `reader` on `managed`; an empty function manages nothing.
void manage_clipboard_uri_reader(state::ManagedState& managed, UriReader reader);

// The local paths the URIs name, in order: file URIs whose host is empty or
// "localhost"; others (and paths that are not UTF-8, which the page could
// not name back) are left out.
std::vector<std::string> local_paths_of(const std::vector<std::string>& uris);

// The clipboard's files as (path, size): only regular files (links
// followed); missing paths, folders and other kinds are left out. Fails with
// Io when the main thread cannot be reached or its answer is lost.
runtime::Task<Result<std::vector<std::pair<std::string, std::uint64_t>>>> read_media_bin_clipboard_paths(
    platform::AppHandle* app);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media_bin_clipboard
