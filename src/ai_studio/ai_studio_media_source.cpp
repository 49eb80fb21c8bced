#include "ai_studio/ai_studio_media_source.hpp"

#include <system_error>

#include "ai_studio/dreamina_root.hpp"
#include "utils/font_util.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::ai_studio_media_source {

namespace {

namespace fs = std::filesystem;

bool scheme_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool scheme_digit(char c) { return c >= '0' && c <= '9'; }

// A whole-component prefix test on canonical paths.
bool inside_folder(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the trailing "" of "a/b/"
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

Result<fs::path> canonical_or_io(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return std::unexpected(TavikError::io(path.string() + ": " + ec.message()));
    return resolved;
}

}  // namespace

bool has_url_scheme(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon < 2) return false;
    if (!scheme_letter(text[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!scheme_letter(c) && !scheme_digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::optional<std::string> url_extension(std::string_view url_or_path) {
    std::string_view text = url_or_path;
    if (has_url_scheme(text)) text = text.substr(0, text.find_first_of("?#"));
    const std::size_t slash = text.find_last_of("/\\");
    const std::string_view segment = slash == std::string_view::npos ? text : text.substr(slash + 1);
    const std::size_t dot = segment.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string extension(segment.substr(dot + 1));
    if (extension.empty() || extension.size() > 8) return std::nullopt;
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

fs::path result_destination(const fs::path& results_folder, std::string_view task_id, std::string_view url,
                            const fs::path& source_file) {
    std::string extension;
    const std::string own = source_file.has_extension() ? source_file.extension().string().substr(1) : std::string();
    if (!own.empty() && own != "bin" && fonts::is_valid_utf8(own)) {
        extension = own;
    } else {
        extension = url_extension(url).value_or("bin");
    }
    return results_folder / (std::string(task_id) + "." + extension);
}

Result<std::optional<fs::path>> verified_local_connector_result(std::string_view source,
                                                                const fs::path& managed_folder) {
    const fs::path path(source);
    if (has_url_scheme(source) || !path.is_absolute()) return std::optional<fs::path>();
    auto resolved = canonical_or_io(path);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    auto folder = canonical_or_io(managed_folder);
    if (!folder) return std::unexpected(std::move(folder.error()));
    std::error_code ec;
    if (fs::is_regular_file(*resolved, ec) && inside_folder(*resolved, *folder)) {
        return std::optional<fs::path>(std::move(*resolved));
    }
    return std::unexpected(TavikError::edit_rejected("connector result is outside Tavik's managed download folder"));
}

Result<std::optional<fs::path>> verified_generation_result(std::string_view task_id, std::string_view source) {
    fs::path managed;
    if (task_id.starts_with("zervq-")) {
        auto cache = utils::cache_dir();
        if (!cache) return std::unexpected(std::move(cache.error()));
        managed = *cache / "zervq-results";
    } else {
        auto root = dreamina::dreamina_root();
        if (!root) return std::optional<fs::path>();
        managed = *root / "downloads";
    }
    return verified_local_connector_result(source, managed);
}

}  // namespace tavik::commands::ai_studio_media_source
