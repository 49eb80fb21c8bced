#include "commands/agent_chat_attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ipc/bind.hpp"
#include "persistence/active_root.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/download_cache.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/hash.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_chat_attachments {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> kAttachmentExtensions{"jpeg", "webp", "heic", "heif",
                                                                "png",  "jpg",  "gif",  "bmp"};

std::string attachment_errno_text(int error) { return std::strerror(error); }

bool attachment_inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

bool valid_storage_key(const std::string& key) {
    if (key.find('\\') != std::string::npos || key.find('\0') != std::string::npos) return false;
    std::vector<std::string_view> segments;
    std::string_view rest = key;
    while (true) {
        const auto slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (segments.size() < 3 || segments.front() != "uploads") return false;
    for (const auto segment : segments) {
        if (segment.empty() || segment == "." || segment == "..") return false;
    }
    return true;
}

// Present: a regular file (a link is not followed) of at least one byte.
bool snapshot_present(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

}  // namespace

std::expected<fs::path, std::string> attachment_path(const fs::path& project_root, const fs::path& expected_root,
                                                     const std::string& storage_key) {
    std::error_code ec;
    const fs::path root = fs::canonical(project_root, ec);
    if (ec) return std::unexpected(ec.message());
    const fs::path expected = fs::canonical(expected_root, ec);
    if (ec) return std::unexpected(ec.message());
    if (root != expected) return std::unexpected(std::string("project changed while restoring chat attachment"));
    if (!valid_storage_key(storage_key)) return std::unexpected(std::string("invalid attachment storage key"));
    const auto dot = storage_key.rfind('.');
    std::string ext = dot == std::string::npos ? storage_key : storage_key.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (std::ranges::find(kAttachmentExtensions, ext) == kAttachmentExtensions.end()) {
        return std::unexpected(std::string("unsupported attachment image"));
    }
    fs::path folder = root;
    for (const char* part : {".tavik", "agent", "chat-media", "attachments"}) {
        folder /= part;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(ec.message());
        folder = fs::canonical(folder, ec);
        if (ec) return std::unexpected(ec.message());
        if (!attachment_inside(folder, root)) return std::unexpected(std::string("attachment directory left the project"));
    }
    return folder / (utils::blake3_hex(storage_key) + "." + ext);
}

std::expected<fs::path, std::string> publish_copy(const fs::path& source, const fs::path& snapshot) {
    if (snapshot_present(snapshot)) return snapshot;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::unexpected(attachment_errno_text(errno));
    struct stat info {};
    if (::fstat(in, &info) != 0) {
        const int error = errno;
        ::close(in);
        return std::unexpected(attachment_errno_text(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(in);
        return std::unexpected(std::string("attachment source is not a file"));
    }
    fs::path temporary = snapshot;
    temporary.replace_extension(utils::Uuid::v4().to_string() + ".part");
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return std::unexpected(attachment_errno_text(error));
    }
    auto fail = [&](std::string text) -> std::expected<fs::path, std::string> {
        ::close(in);
        ::close(out);
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(std::move(text));
    };
    std::array<char, 65536> buffer{};
    std::uint64_t copied = 0;
    while (true) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(attachment_errno_text(errno));
        }
        if (got == 0) break;
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(got)) {
            const ssize_t wrote = ::write(out, buffer.data() + done, static_cast<std::size_t>(got) - done);
            if (wrote < 0) {
                if (errno == EINTR) continue;
                return fail(attachment_errno_text(errno));
            }
            done += static_cast<std::size_t>(wrote);
        }
        copied += static_cast<std::uint64_t>(got);
    }
    if (copied == 0) return fail("attachment source is empty");
    if (::fsync(out) != 0) return fail(attachment_errno_text(errno));
    ::close(in);
    ::close(out);
    std::error_code ec;
    fs::rename(temporary, snapshot, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(ec.message());
    }
    return snapshot;
}

namespace {

using AttachmentSession = std::shared_ptr<state::ProjectSession>;
using AttachmentClient = std::shared_ptr<server::TavikServerClient>;

runtime::Task<std::expected<std::string, std::string>> agent_chat_attachment_snapshot(
    AttachmentSession session, AttachmentClient client, std::string s3_key, std::string expected_project_root,
    std::optional<std::string> file_path, std::optional<std::string> url) {
    state::app::AppState& state = session->state();
    {
        auto lifecycle = co_await state.project.lifecycle->lock();
        const std::optional<std::string> root = co_await project::media_actions::active_project_root(state);
        if (!root) co_return std::unexpected(std::string("no project is open"));
        auto path = attachment_path(fs::path(*root), fs::path(expected_project_root), s3_key);
        if (!path) co_return std::unexpected(std::move(path.error()));
        if (snapshot_present(*path)) co_return utils::lossy_utf8(path->native());
    }
    fs::path source;
    if (file_path) {
        source = *file_path;
    } else if (!url) {
        co_return std::unexpected(std::string("attachment source unavailable"));
    } else {
        std::string address = *url;
        auto downloaded = co_await server::download_to_temp(*client, std::move(address));
        if (!downloaded) co_return std::unexpected(downloaded.error().to_string());
        source = *downloaded;
    }
    auto lifecycle = co_await state.project.lifecycle->lock();
    const std::optional<std::string> root = co_await project::media_actions::active_project_root(state);
    if (!root) co_return std::unexpected(std::string("no project is open"));
    auto path = attachment_path(fs::path(*root), fs::path(expected_project_root), s3_key);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto work = [source, snapshot = *path] { return publish_copy(source, snapshot); };
    auto published = co_await runtime::spawn_blocking(std::move(work));
    if (!published) co_return std::unexpected(std::move(published.error()));
    co_return utils::lossy_utf8(published->native());
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    using ipc::arg::optional;
    return ipc::bind_command(dispatcher, "agent_chat_attachment_snapshot", &agent_chat_attachment_snapshot,
                             ipc::arg::session("state"), ipc::arg::state<server::TavikServerClient>("client"),
                             json<std::string>("s3Key"), json<std::string>("expectedProjectRoot"),
                             optional<std::string>("filePath"), optional<std::string>("url"));
}

}  // namespace tavik::commands::agent_chat_attachments
