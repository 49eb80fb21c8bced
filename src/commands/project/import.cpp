#include "commands/project/import.hpp"

#include <vector>

#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::import {

namespace {

// The last normal component: "." pieces and empty pieces are no component,
// and a path that ends in ".." names a folder above, not a file.
std::string_view last_component(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".") last = piece;
        start = end + 1;
    }
    return last == ".." ? std::string_view() : last;
}

bool dropped(char c) {
    constexpr std::string_view kDropped{"\"*/:<>?\\|\0", 10};
    return kDropped.find(c) != std::string_view::npos;
}

}  // namespace

std::string safe_import_file_name(std::string_view desired) {
    const std::string_view component = last_component(desired);
    if (component.empty()) return std::string(kFallbackImportName);
    std::string text = utils::lossy_utf8(component);
    std::erase_if(text, dropped);

    std::string name;
    bool pending_space = false;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = utils::unicode_space_at(text, i); n > 0) {
            pending_space = !name.empty();
            i += n;
            continue;
        }
        if (pending_space) name.push_back(' ');
        pending_space = false;
        name.push_back(text[i]);
        ++i;
    }
    if (name.empty() || name == "." || name == "..") return std::string(kFallbackImportName);
    return name;
}

}  // namespace tavik::commands::project::import
