#include "html_composition/probe.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "html_composition/engine.hpp"
#include "utils/utf8.hpp"

namespace tavik::html_composition {

namespace {

bool html_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return ext == ".htm" || ext == ".html";
}

TavikError too_large(const std::filesystem::path& document) {
    return TavikError::edit_rejected(
        fmt::format("html_composition_too_large: maximum {} MiB ({})", kMaxProbeBytes / (1024 * 1024), document.string()));
}

TavikError unreadable(const std::filesystem::path& document, const std::string& why) {
    return TavikError::io(fmt::format("Cannot read HTML composition {}: {}", document.string(), why));
}

}  // namespace

Result<std::optional<ImportProbe>> probe_for_import(const std::filesystem::path& document) {
    if (!html_extension(document)) return std::optional<ImportProbe>{};
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(document, ec);
    if (ec) return std::unexpected(unreadable(document, os_error_text(ec.value())));
    if (size > kMaxProbeBytes) {
        return std::unexpected(too_large(document));
    }
    std::ifstream in(document, std::ios::binary);
    if (!in) return std::unexpected(unreadable(document, os_error_text(errno)));
    // One byte past the limit shows a file that grew since its size was read.
    std::string text(static_cast<std::size_t>(kMaxProbeBytes) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return std::unexpected(unreadable(document, "read failed"));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxProbeBytes) {
        return std::unexpected(too_large(document));
    }
    if (utils::lossy_utf8(text) != text) return std::unexpected(unreadable(document, "stream did not contain valid UTF-8"));
    auto root = parse(text);
    if (!root) {
        return std::unexpected(TavikError::edit_rejected(fmt::format(
            "html_composition_invalid_contract: required data-composition-id, data-width, data-height, data-duration "
            "with positive dimensions and duration ({})",
            document.string())));
    }
    return *root;
}

std::optional<CompositionInfo> probe(const std::filesystem::path& document) {
    auto probed = probe_for_import(document);
    if (!probed) return std::nullopt;
    return *probed;
}

}  // namespace tavik::html_composition
