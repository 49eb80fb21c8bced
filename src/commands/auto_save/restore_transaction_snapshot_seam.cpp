#include "commands/auto_save/restore_transaction_snapshot_seam.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "utils/utf8.hpp"

namespace tavik::commands::auto_save {

namespace fs = std::filesystem;

namespace {

// A proxy still being written carries a "tmp" segment in its name; only
// finished ones are worth keeping across a restore.
bool is_committed_proxy_name(std::string_view name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t dot = name.find('.', start);
        const std::string_view segment =
            name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (segment == "tmp") return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

}  // namespace

Result<std::vector<fs::path>> carried_entries(const fs::path& tavik_dir) {
    static constexpr std::array<std::string_view, 6> kFixed = {"autosave", "lock",           ".git",
                                                               "trash",    "ai-studio/media", "agent/chat-media"};
    std::vector<fs::path> entries;
    for (std::string_view name : kFixed) {
        std::error_code ec;
        const auto status = fs::symlink_status(tavik_dir / fs::path(name), ec);
        if (!ec && fs::exists(status)) entries.emplace_back(name);
    }
    const fs::path proxies = tavik_dir / "cache" / "proxies-v1";
    std::error_code ec;
    fs::directory_iterator it(proxies, ec);
    if (ec == std::errc::no_such_file_or_directory) return entries;
    if (ec) return std::unexpected(TavikError::io(fmt::format("read proxy cache: {}", ec.message())));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        const auto status = it->symlink_status(type_ec);
        if (type_ec) return std::unexpected(TavikError::io(type_ec.message()));
        const std::string name = utils::lossy_utf8(it->path().filename().native());
        if (fs::is_regular_file(status) && is_committed_proxy_name(name)) {
            entries.push_back(fs::path("cache") / "proxies-v1" / it->path().filename());
        }
    }
    if (ec) return std::unexpected(TavikError::io(ec.message()));
    return entries;
}

Result<void> copy_tree(const fs::path& src, const fs::path& dst) {
    std::vector<std::pair<fs::path, fs::path>> stack{{src, dst}};
    while (!stack.empty()) {
        auto [from, to] = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::create_directories(to, ec);
        if (ec) return std::unexpected(TavikError::io(fmt::format("create {}: {}", to.string(), ec.message())));
        fs::directory_iterator it(from, ec);
        if (ec) return std::unexpected(TavikError::io(fmt::format("read {}: {}", from.string(), ec.message())));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path source = it->path();
            const fs::path target = to / source.filename();
            const auto status = fs::symlink_status(source, ec);
            if (ec) return std::unexpected(TavikError::io(fmt::format("stat {}: {}", source.string(), ec.message())));
            if (fs::is_symlink(status)) {
                const fs::path link = fs::read_symlink(source, ec);
                if (!ec) fs::create_symlink(link, target, ec);
            } else if (fs::is_directory(status)) {
                stack.emplace_back(source, target);
            } else {
                fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
            }
            if (ec) return std::unexpected(TavikError::io(fmt::format("copy {}: {}", source.string(), ec.message())));
        }
        if (ec) return std::unexpected(TavikError::io(fmt::format("read {}: {}", from.string(), ec.message())));
    }
    return {};
}

}  // namespace tavik::commands::auto_save
