#include "agent/tools/project_files_meant.hpp"

#include <cstddef>
#include <vector>

#include "agent/tools/project_files_io.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::project_files_meant {

namespace {

namespace io = project_files_io;

std::vector<std::string> meant_pieces(std::string_view path, bool drop_empty) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        const std::size_t slash = path.find('/', at);
        const std::string_view piece = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (!drop_empty || !piece.empty()) out.emplace_back(piece);
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    return out;
}

// The tail's components appear among the entry's pieces in order, and the
// entry's last piece is the tail's last component.
bool meant_match(const std::vector<std::string>& pieces, const std::vector<std::string>& tail) {
    if (tail.empty() || pieces.empty() || pieces.back() != tail.back()) return false;
    std::size_t next = 0;
    for (const std::string& piece : pieces) {
        if (next < tail.size() && piece == tail[next]) ++next;
    }
    return next == tail.size();
}

}  // namespace

std::variant<Located, std::string> locate(const std::filesystem::path& root, std::string_view path, bool follow) {
    auto checked = io::resolve_checked(root, path, false);
    if (auto* found = std::get_if<std::filesystem::path>(&checked)) return Located{*found, std::string(path), {}};
    if (auto* refused = std::get_if<io::Refused>(&checked)) return refused->message;
    const std::size_t existing_count = std::get<io::MissingComponent>(checked).index;

    const std::vector<std::string> components = meant_pieces(path, true);
    const std::size_t k = std::min(components.size(), existing_count);
    const std::vector<std::string> head(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(k));
    const std::vector<std::string> tail(components.begin() + static_cast<std::ptrdiff_t>(k), components.end());
    const std::string existing = utils::join(head, "/");

    std::filesystem::path folder = root;
    if (!existing.empty()) {
        auto resolved = io::resolve_checked(root, existing, false);
        if (auto* refused = std::get_if<io::Refused>(&resolved)) return refused->message;
        if (auto* missing = std::get_if<io::MissingComponent>(&resolved)) return missing->error;
        folder = std::get<std::filesystem::path>(resolved);
    }
    auto listing = io::discover(folder);
    if (!listing) return listing.error();

    std::vector<std::string> candidates;
    for (const auto& entry : listing->entries) {
        const auto at = entry.find("path");
        if (at == entry.end() || !at->is_string()) continue;
        const std::string& entry_path = at->get_ref<const std::string&>();
        if (!meant_match(meant_pieces(entry_path, false), tail)) continue;
        candidates.push_back(existing.empty() ? entry_path : existing + "/" + entry_path);
    }

    if (candidates.size() == 1 && follow) {
        auto resolved = io::resolve_checked(root, candidates.front(), false);
        if (auto* refused = std::get_if<io::Refused>(&resolved)) return refused->message;
        if (auto* missing = std::get_if<io::MissingComponent>(&resolved)) return missing->error;
        return Located{std::get<std::filesystem::path>(resolved), candidates.front(), std::string(path)};
    }
    if (!candidates.empty()) {
        std::vector<std::string> named;
        for (std::size_t i = 0; i < candidates.size() && i < 5; ++i) named.push_back("'" + candidates[i] + "'");
        return "no such path '" + std::string(path) + "'; did you mean " + utils::join(named, ", ");
    }
    const std::string where = existing.empty() ? std::string("the project root") : "'" + existing + "'";
    const std::string first_missing = tail.empty() ? std::string() : tail.front();
    const std::string hint = existing.empty() ? std::string() : " with path '" + existing + "'";
    return "no such path '" + std::string(path) + "': " + where + " has nothing named '" + first_missing +
           "'; browse_project_files" + hint + " to see what is there";
}

}  // namespace tavik::commands::agent_tools::project_files_meant
