#include "persistence/open/new_open_seed.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "sequence/helpers.hpp"
#include "utils/text.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameChars = 200;
constexpr std::string_view kForbidden = "\"*/:<>?\\|";

TavikError name_refused() {
    return TavikError::edit_rejected("Project name must be one portable folder name");
}

// The scalar value that starts at `at` and its length, or nothing for bytes
// that are not well-formed UTF-8.
std::optional<std::pair<char32_t, std::size_t>> scalar_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return std::pair{value, length};
}

bool is_reserved_stem(std::string_view name) {
    const std::string stem = utils::ascii_lower(name.substr(0, name.find('.')));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

}  // namespace

Result<void> validate_new_project_name(std::string_view name) {
    if (name.empty() || utils::trim_unicode_space(name).size() != name.size()) {
        return std::unexpected(name_refused());
    }
    if (name == "." || name == ".." || name.back() == '.') return std::unexpected(name_refused());
    std::size_t chars = 0;
    for (std::size_t at = 0; at < name.size();) {
        auto scalar = scalar_at(name, at);
        if (!scalar) return std::unexpected(name_refused());
        const char32_t c = scalar->first;
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return std::unexpected(name_refused());
        if (c < 0x80 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos) {
            return std::unexpected(name_refused());
        }
        if (++chars > kMaxNameChars) return std::unexpected(name_refused());
        at += scalar->second;
    }
    if (is_reserved_stem(name)) return std::unexpected(name_refused());
    return {};
}

Result<void> ensure_target_folder(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (fs::is_directory(status)) return {};
    if (fs::exists(status)) {
        return std::unexpected(
            TavikError::io(fmt::format("Project path exists but is not a directory: {}", path.string())));
    }
    // "a/b/" names the folder b, whose parent is a.
    const fs::path parent = path.has_filename() ? path.parent_path() : path.parent_path().parent_path();
    if (parent.empty()) {
        return std::unexpected(TavikError::io(fmt::format("Project path has no parent: {}", path.string())));
    }
    if (!fs::is_directory(parent, ec)) {
        return std::unexpected(TavikError(error_kind::ParentDirectoryNotFound{parent.string()}));
    }
    // create_directories uses mode 0777 under the umask, as mkdir does.
    fs::create_directories(path, ec);
    if (ec) {
        return std::unexpected(TavikError::io(fmt::format("Failed to create project folder {}: {}", path.string(),
                                                          os_error_text(ec.value()))));
    }
    return {};
}

types::Sequence make_seed_sequence(const types::ProjectSettings& settings) {
    types::Sequence seed;
    seed.id = utils::Uuid::v4();
    seed.name = "Sequence 1";
    seed.width = settings.default_sequence_width;
    seed.height = settings.default_sequence_height;
    seed.fps = settings.default_fps;
    seed.sample_rate = 48000;
    seed.pixel_aspect_ratio = 1.0f;
    seed.field_order = types::FieldOrder::Progressive;
    seed.tracks = commands::sequence::make_default_tracks();
    seed.color = types::SequenceColorSettings{};
    seed.master_volume = 1.0;
    return seed;
}

}  // namespace tavik::commands::project
