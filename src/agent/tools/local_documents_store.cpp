// The agent's Markdown documents on disk: listing, lookup, the bounded read
// and creation without ever touching an existing file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "agent/tools/local_documents.hpp"
#include "agent/tools/project_files.hpp"
#include "agent/tools/workspace_path.hpp"
#include "commands/media/text_file.hpp"
#include "media/import_inner.hpp"
#include "utils/hash.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::local_documents {

namespace {

namespace fs = std::filesystem;

TavikError document_io_error(int error, const fs::path& path) {
    return TavikError::io(std::string(std::strerror(error)) + ": " + path.string());
}

// The candidate file names for `file_name` ("<stem>.md"), in order.
std::string candidate_name(std::string_view file_name, int number) {
    if (number == 1) return std::string(file_name);
    const std::string_view stem = file_name.substr(0, file_name.size() - 3);
    return std::string(stem) + "-" + std::to_string(number) + ".md";
}

struct Written {
    fs::path path;
    std::string name;
};

// Picks the first free candidate with an exclusive create and writes the
// text; runs on the blocking pool.
Result<Written> write_new_document(const fs::path& folder, const std::string& file_name, const std::string& text) {
    for (int number = 1; number <= kMaxCandidates; ++number) {
        std::string name = candidate_name(file_name, number);
        fs::path path = folder / name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(document_io_error(errno, path));
        }
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                ::close(fd);
                ::unlink(path.c_str());
                return std::unexpected(document_io_error(error, path));
            }
            done += static_cast<std::size_t>(n);
        }
        if (::fsync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            return std::unexpected(document_io_error(error, path));
        }
        ::close(fd);
        return Written{std::move(path), std::move(name)};
    }
    return std::unexpected(project_files::rejected("too many documents with this name"));
}

}  // namespace

std::string digest(std::string_view text) { return utils::sha256_hex(text); }

std::expected<std::vector<Document>, TavikError> documents(const fs::path& folder) {
    std::vector<Document> out;
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return out;
        return std::unexpected(TavikError::io(ec.message() + ": " + folder.string()));
    }
    for (const fs::directory_entry& entry : entries) {
        if (out.size() >= kMaxListed) break;
        std::string name = utils::lossy_utf8(entry.path().filename().native());
        if (name.size() < 3 || !name.ends_with(".md")) continue;
        const fs::file_status status = entry.symlink_status(ec);
        if (ec) return std::unexpected(TavikError::io(ec.message() + ": " + entry.path().string()));
        if (!fs::is_regular_file(status)) continue;
        const std::uintmax_t size = entry.file_size(ec);
        if (ec) return std::unexpected(TavikError::io(ec.message() + ": " + entry.path().string()));
        out.push_back(Document{std::move(name), static_cast<std::uint64_t>(size)});
    }
    std::ranges::sort(out, {}, &Document::name);
    return out;
}

runtime::Task<Result<fs::path>> folder(state::app::AppState& state) {
    auto resolving = workspace_path::workspace_root(state);
    Result<fs::path> root = co_await std::move(resolving);
    co_return root;
}

runtime::Task<Result<fs::path>> existing_document(state::app::AppState& state, std::string name) {
    auto resolving = folder(state);
    Result<fs::path> root = co_await std::move(resolving);
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto file_name = filename(name);
    if (!file_name) co_return std::unexpected(std::move(file_name.error()));
    fs::path path = *root / *file_name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) co_return std::unexpected(project_files::rejected("document not found"));
        co_return std::unexpected(document_io_error(errno, path));
    }
    if (!S_ISREG(info.st_mode)) co_return std::unexpected(project_files::rejected("document is not a regular file"));
    co_return path;
}

runtime::Task<Result<std::string>> read_bounded(std::shared_ptr<state::app::AppState> state, fs::path path) {
    auto reading = tavik::commands::media::read_text_file_inner(std::move(state), path.string());
    Result<std::string> text = co_await std::move(reading);
    co_return text;
}

runtime::Task<Result<std::string>> create(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                          std::string name, std::string text) {
    if (text.size() > kMaxBytes || utils::utf8_length(text) > kMaxCharacters) {
        co_return std::unexpected(project_files::rejected("document exceeds size limit"));
    }
    auto resolving = folder(*state);
    Result<fs::path> root = co_await std::move(resolving);
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto file_name = filename(name);
    if (!file_name) co_return std::unexpected(std::move(file_name.error()));
    auto writing = runtime::spawn_blocking(
        [root = *root, file_name = *file_name, &text] { return write_new_document(root, file_name, text); });
    Result<Written> written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
    auto importing = tavik::commands::media::import_media_inner(app, *state, {written->path.string()}, std::nullopt, std::nullopt);
    Result<std::vector<types::MediaItem>> imported = co_await std::move(importing);
    if (!imported) co_return std::unexpected(std::move(imported.error()));
    if (imported->empty()) {
        co_return std::unexpected(project_files::rejected("file was written but Media Bin import returned no item"));
    }
    nlohmann::ordered_json body;
    body["media_id"] = imported->back().id.to_string();
    body["name"] = written->name;
    body["path"] = utils::lossy_utf8(written->path.native());
    body["sha256"] = digest(text);
    co_return body.dump();
}

}  // namespace tavik::commands::agent_tools::local_documents
