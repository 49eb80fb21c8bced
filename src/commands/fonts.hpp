#pragma once
// The font commands: the catalogue of families a user may pick
// (list_system_fonts), font import (import_font_file) and the application's
// side of the HTML font registry (its folders, the refresh lock, telling the
// windows when the served fonts changed).

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "fonts/html.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "utils/hash.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::fonts {

namespace fs = std::filesystem;

// One family as the page receives it.
struct SystemFont {
    std::string family;
    std::string source;  // "system", "imported" or "project"
    std::vector<tavik::fonts::PickerFontSource> faces;
    friend bool operator==(const SystemFont&, const SystemFont&) = default;
};

// What the catalogue knows of one family while it is built.
struct FontCandidate {
    std::string source;
    std::vector<std::string> names;  // sorted by bytes, no duplicates
    friend bool operator==(const FontCandidate&, const FontCandidate&) = default;
};

// Ordered by the bytes of the family name.
using Catalogue = std::map<std::string, FontCandidate>;

// ---- Registry, application side ---------------------------------------------

// $XDG_DATA_HOME/tavik/fonts; Internal "Cannot resolve app data dir: {}".
Result<fs::path> imported_font_dir();
// $XDG_CACHE_HOME/tavik/fonts; Internal "Cannot resolve font cache: {}".
Result<fs::path> picker_font_cache();

// Serialises whole registry updates (catalogue, import, refresh).
runtime::AsyncMutex& font_refresh_lock();

struct RenderFontDirs {
    runtime::AsyncMutex::Guard lock;  // FONT_REFRESH, held until the update is done
    std::vector<fs::path> dirs;
};
// Takes the refresh lock and lists the render font folders: the imported
// fonts folder, then the .tavik/fonts of each window's workspace project in
// the registry's window order, each folder once.
runtime::Task<RenderFontDirs> render_font_dirs(platform::AppHandle* app);

// Refreshes the registry from the render folders; failures are logged.
runtime::Task<void> refresh_render_fonts(platform::AppHandle* app);

// When the revision moved since `before`: "fonts://changed" to every window,
// then each window's sequence version raised and its frame cache emptied.
void invalidate_font_renders(platform::AppHandle* app, std::uint64_t before);

// ---- Catalogue ----------------------------------------------------------------

bool is_supported_font_path(const fs::path& path);
// The operating system's family for a file the font reader cannot read;
// fontconfig reads what FreeType reads, so there is none to add here.
std::optional<std::string> font_family_from_metadata(const fs::path& path);
// The font folders fontconfig is configured with (FONTCONFIG_FILE honoured).
std::vector<fs::path> system_font_dirs();
// Adds the families of every font under `dir` (subfolders too, links
// followed, each folder visited once).
void collect_font_families_from_dir(const fs::path& dir, std::string_view label, Catalogue& catalogue);
// The system families the HTML engine can load by name, plus "system-ui".
Result<Catalogue> system_font_families();
Result<std::vector<SystemFont>> scan_fonts(platform::AppHandle* app, Catalogue catalogue,
                                           const std::vector<fs::path>& dirs);

// ---- Import -------------------------------------------------------------------

using FaceIdentity = std::vector<std::tuple<std::string, std::string, std::string>>;

std::string imported_file_name(const fs::path& path, const utils::Digest32& hash);
FaceIdentity face_identity(tavik::fonts::Bytes data);
std::vector<fs::path> superseded_imports(const fs::path& dir, const FaceIdentity& identity,
                                         const fs::path& dest);
void note_replaced(const fs::path& dir, const std::vector<std::string>& replaced, std::string_view current);
std::set<std::string> replaced_imports();
Result<void> write_bytes_atomic_sync(const fs::path& path, std::string_view bytes);
Result<SystemFont> import_font(platform::AppHandle* app, const fs::path& path,
                               const std::vector<fs::path>& dirs);
// Start-up: serves the imported fonts before any window asks for them.
Result<void> ensure_imported_fonts_registered();

// ---- Commands -------------------------------------------------------------------

// Registers list_system_fonts and import_font_file with the dispatcher.
Result<void> register_font_commands(ipc::CommandDispatcher& dispatcher);

// A fresh private folder (under the runtime folder, 0700) for the pages the
// engine probes with, removed with its content when dropped. Never the shared
// temporary folder, where another user could plant a page.
class PageFolder {
public:
    static Result<PageFolder> create();
    PageFolder(PageFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    PageFolder& operator=(PageFolder&&) = delete;
    ~PageFolder();
    const fs::path& path() const { return path_; }

private:
    explicit PageFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

}  // namespace tavik::commands::fonts

template <>
struct tavik::json::Codec<tavik::commands::fonts::SystemFont>
    : tavik::json::Record<tavik::commands::fonts::SystemFont, "SystemFont"> {
    using S = tavik::commands::fonts::SystemFont;
    static constexpr auto fields = std::tuple{
        field<"family">(&S::family),
        field<"source">(&S::source),
        field<"faces">(&S::faces),
    };
};

// Compiled once, in fonts.cpp.
TAVIK_JSON_EXTERN(tavik::commands::fonts::SystemFont);
