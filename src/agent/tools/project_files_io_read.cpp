// Whole texts, streamed pages of text and pages of entries.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "agent/tools/project_files_io.hpp"
#include "utils/hash.hpp"
#include "utils/no_links.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::project_files_io {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLimitMessage = "limit must be positive; read up to 8000 characters per page";
constexpr std::string_view kBudgetMessage = "text read exceeds the 64 MiB scan budget; use a smaller source file";
constexpr std::string_view kNotUtf8Message = "file is not UTF-8; use the media tools";

// Opened with no link anywhere in its path: the path was checked by name,
// and a component swapped for a link since then must not lead elsewhere.
std::expected<utils::UniqueFd, std::string> open_checked(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
    if (ec) return std::unexpected(ec.message());
    auto fd = utils::no_links::open_read_only(absolute);
    if (!fd) return std::unexpected(system_text(fd.error()));
    // The open does not block on a pipe; what was opened is checked next.
    const int flags = ::fcntl(fd->get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK);
    return std::move(*fd);
}

std::expected<struct ::stat, std::string> stat_of(int fd) {
    struct ::stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(system_text(errno));
    return info;
}

std::expected<std::size_t, std::string> read_some(int fd, char* into, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, into, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(system_text(errno));
    }
}

std::expected<void, std::string> scannable(const struct ::stat& info) {
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
    if (static_cast<std::uintmax_t>(info.st_size) > kScanBudgetBytes) return std::unexpected(std::string(kBudgetMessage));
    return {};
}

nlohmann::json page_of_text(std::string text, std::string sha256, std::uint64_t offset, std::uint64_t characters,
                            std::uint64_t taken) {
    const std::uint64_t next =
        offset > std::numeric_limits<std::uint64_t>::max() - taken ? std::numeric_limits<std::uint64_t>::max()
                                                                   : offset + taken;
    nlohmann::json page = {{"characters", characters},
                           {"offset", offset},
                           {"sha256", std::move(sha256)},
                           {"text", std::move(text)}};
    page["next_offset"] = next < characters ? nlohmann::json(next) : nlohmann::json(nullptr);
    return page;
}

}  // namespace

std::expected<std::string, std::string> read_text(const fs::path& path) {
    auto fd = open_checked(path);
    if (!fd) return std::unexpected(std::move(fd.error()));
    auto info = stat_of(fd->get());
    if (!info) return std::unexpected(std::move(info.error()));
    if (!S_ISREG(info->st_mode)) return std::unexpected(std::string("not a regular file"));
    // One byte past the cap tells a larger file from one of exactly 1 MiB,
    // and nothing larger is ever held.
    std::string bytes(kWholeTextBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto n = read_some(fd->get(), bytes.data() + filled, bytes.size() - filled);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        filled += *n;
    }
    bytes.resize(filled);
    if (filled > kWholeTextBytes || bytes.find('\0') != std::string::npos) {
        return std::unexpected(std::string("file is binary or exceeds 1 MiB; use the media tools"));
    }
    const utils::Utf8Prefix valid = utils::utf8_prefix(bytes);
    if (valid.invalid || valid.complete != bytes.size()) return std::unexpected(std::string(kNotUtf8Message));
    return bytes;
}

std::expected<nlohmann::json, std::string> scan_page(const ByteReader& reader, std::uint64_t offset,
                                                     std::uint64_t limit) {
    const std::uint64_t effective = std::min(limit, kPageCharacters);
    utils::Sha256 hash;
    std::uint64_t counter = 0;
    std::uint64_t taken = 0;
    std::uint64_t total = 0;
    std::string text;
    char buffer[kScanBuffer];
    std::size_t carried = 0;
    for (;;) {
        auto n = reader(buffer + carried, kScanBuffer - carried);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        total += *n;
        if (total > kScanBudgetBytes) return std::unexpected(std::string(kBudgetMessage));
        hash.update(std::string_view(buffer + carried, *n));
        const std::string_view held(buffer, carried + *n);
        if (held.find('\0') != std::string_view::npos) {
            return std::unexpected(std::string("file is binary; use the media tools"));
        }
        const utils::Utf8Prefix valid = utils::utf8_prefix(held);
        if (valid.invalid) return std::unexpected(std::string(kNotUtf8Message));
        const std::string_view whole = held.substr(0, valid.complete);
        const std::uint64_t here = utils::utf8_length(whole);
        // Only the characters of the asked page are cut out; the rest is
        // counted by its lead bytes.
        if (taken < effective && counter + here > offset) {
            const std::uint64_t skip = offset > counter ? offset - counter : 0;
            const std::size_t from = utils::utf8_offset(whole, static_cast<std::size_t>(skip));
            const std::string_view rest = whole.substr(from);
            const std::size_t to = utils::utf8_offset(rest, static_cast<std::size_t>(effective - taken));
            text.append(rest.substr(0, to));
            taken += utils::utf8_length(rest.substr(0, to));
        }
        counter += here;
        carried = held.size() - valid.complete;
        std::copy(held.begin() + static_cast<std::ptrdiff_t>(valid.complete), held.end(), buffer);
    }
    if (carried != 0) return std::unexpected(std::string(kNotUtf8Message));
    return page_of_text(std::move(text), utils::hex(hash.finish()), offset, counter, taken);
}

std::expected<nlohmann::json, std::string> read_page(const fs::path& path, std::uint64_t offset, std::uint64_t limit) {
    if (limit == 0) return std::unexpected(std::string(kLimitMessage));
    struct ::stat named {};
    if (::stat(path.c_str(), &named) != 0) return std::unexpected(system_text(errno));
    if (auto ok = scannable(named); !ok) return std::unexpected(std::move(ok.error()));
    auto fd = open_checked(path);
    if (!fd) return std::unexpected(std::move(fd.error()));
    auto before = stat_of(fd->get());
    if (!before) return std::unexpected(std::move(before.error()));
    if (auto ok = scannable(*before); !ok) return std::unexpected(std::move(ok.error()));

    // The input is cut one byte past the budget, so a file that grows
    // while it is read fails with the budget's message.
    std::uint64_t left = kScanBudgetBytes + 1;
    const int file = fd->get();
    const ByteReader reader = [file, &left](char* into, std::size_t size) -> std::expected<std::size_t, std::string> {
        if (left == 0) return std::size_t{0};
        auto n = read_some(file, into, static_cast<std::size_t>(std::min<std::uint64_t>(size, left)));
        if (n) left -= *n;
        return n;
    };
    auto page = scan_page(reader, offset, limit);
    if (!page) return page;
    auto after = stat_of(file);
    if (!after) return std::unexpected(std::move(after.error()));
    const bool same_time = before->st_mtim.tv_sec == after->st_mtim.tv_sec &&
                           before->st_mtim.tv_nsec == after->st_mtim.tv_nsec;
    if (before->st_size != after->st_size || !same_time) {
        return std::unexpected(std::string("file changed while reading; read again"));
    }
    return page;
}

std::expected<nlohmann::json, std::string> partial(std::string_view text, std::uint64_t offset, std::uint64_t limit) {
    if (limit == 0) return std::unexpected(std::string(kLimitMessage));
    const std::uint64_t characters = utils::utf8_length(text);
    const std::uint64_t effective = std::min(limit, kPageCharacters);
    std::string cut;
    std::uint64_t taken = 0;
    if (offset < characters) {
        const std::string_view rest = text.substr(utils::utf8_offset(text, static_cast<std::size_t>(offset)));
        cut = std::string(rest.substr(0, utils::utf8_offset(rest, static_cast<std::size_t>(effective))));
        taken = utils::utf8_length(cut);
    }
    return page_of_text(std::move(cut), utils::sha256_hex(text), offset, characters, taken);
}

std::expected<nlohmann::json, std::string> page(const std::vector<nlohmann::json>& entries, std::uint64_t offset) {
    if (offset > entries.size()) return std::unexpected(std::string("offset exceeds result length"));
    nlohmann::json taken = nlohmann::json::array();
    std::size_t bytes = 0;
    std::size_t at = static_cast<std::size_t>(offset);
    // An entry alone larger than the bound is never taken: a page stays
    // within it, and the next page starts at that entry.
    while (at < entries.size() && taken.size() < kEntriesPerPage) {
        const std::size_t size = entries[at].dump().size();
        if (bytes + size > kPageBytes) break;
        bytes += size;
        taken.push_back(entries[at]);
        ++at;
    }
    nlohmann::json out = {{"entries", std::move(taken)}};
    out["next_offset"] = at < entries.size() ? nlohmann::json(at) : nlohmann::json(nullptr);
    return out;
}

}  // namespace tavik::commands::agent_tools::project_files_io
