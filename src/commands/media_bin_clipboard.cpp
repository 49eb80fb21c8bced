#include "commands/media_bin_clipboard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "ai_studio/media/clipboard_payload.hpp"
#include "persistence/media/import.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "platform/app_handle.hpp"
#include "runtime/oneshot.hpp"
#include "state/managed.hpp"
#include "utils/log.hpp"
#include "utils/unique_fd.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::media_bin_clipboard {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::media_bin_clipboard";
constexpr std::string_view kRootName = "media-bin-clipboard";

std::unexpected<TavikError> rejected(std::string message) {
    return std::unexpected(TavikError::edit_rejected(std::move(message)));
}

std::unexpected<TavikError> os_failure(int error) {
    return std::unexpected(io_error(std::error_code(error, std::system_category()).message()));
}

Result<void> write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

using PathSizes = std::vector<std::pair<std::string, std::uint64_t>>;

PathSizes regular_files(const std::vector<std::string>& paths) {
    PathSizes files;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files.emplace_back(path, static_cast<std::uint64_t>(st.st_size));
    }
    return files;
}

// ---- IPC handlers -------------------------------------------------------------

ipc::Answer arg_failure(const ipc::ArgFailure& failure) { return ipc::message_failure(failure.message); }

runtime::Task<ipc::Answer> write_chunk_call(const ipc::IpcCall& call) {
    auto paste_id = ipc::json_arg<utils::Uuid>(call, "pasteId");
    if (!paste_id) co_return arg_failure(paste_id.error());
    auto file_name = ipc::json_arg<std::string>(call, "fileName");
    if (!file_name) co_return arg_failure(file_name.error());
    auto offset = ipc::json_arg<std::uint64_t>(call, "offset");
    if (!offset) co_return arg_failure(offset.error());
    auto bytes = ipc::json_arg<std::string>(call, "base64Bytes");
    if (!bytes) co_return arg_failure(bytes.error());
    auto work = [id = *paste_id, name = std::move(*file_name), at = *offset, text = std::move(*bytes)] {
        return write_media_bin_clipboard_chunk(id, name, at, text);
    };
    const Result<std::string> written = co_await runtime::spawn_blocking(std::move(work));
    co_return ipc::to_answer(written);
}

runtime::Task<ipc::Answer> read_paths_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return arg_failure(app.error());
    auto files = co_await read_media_bin_clipboard_paths(*app);
    if (!files) co_return ipc::error_failure(files.error());
    nlohmann::json answer = nlohmann::json::array();
    for (auto& [path, size] : *files) answer.push_back(nlohmann::json::array({path, size}));
    co_return ipc::json_answer(answer);
}

runtime::Task<ipc::Answer> clear_call(const ipc::IpcCall& call) {
    auto paste_id = ipc::json_arg<utils::Uuid>(call, "pasteId");
    if (!paste_id) co_return arg_failure(paste_id.error());
    auto work = [id = *paste_id] { return clear_media_bin_clipboard_file(id); };
    const Result<void> cleared = co_await runtime::spawn_blocking(std::move(work));
    co_return ipc::to_answer(cleared);
}

}  // namespace

TavikError io_error(std::string text) { return TavikError::io(std::move(text)); }

Result<fs::path> staging_root() {
    auto cache = utils::cache_dir();
    if (!cache) return std::unexpected(std::move(cache.error()));
    return *cache / kRootName;
}

Result<fs::path> staging_dir(const utils::Uuid& paste_id) {
    auto root = staging_root();
    if (!root) return root;
    return *root / paste_id.to_string();
}

Result<std::string> write_media_bin_clipboard_chunk(const utils::Uuid& paste_id, std::string_view file_name,
                                                    std::uint64_t offset, std::string_view base64_bytes) {
    if (base64_bytes.size() > kMaxChunkBase64) return rejected("clipboard chunk is too large");
    auto bytes = ai_studio_media::decode_clipboard_payload(base64_bytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (bytes->size() > kMaxChunkBytes) return rejected("clipboard chunk is too large");

    const std::string name = project::import::safe_import_file_name(file_name);
    auto folder = staging_dir(paste_id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (offset == 0) {
        const fs::path root = folder->parent_path();
        if (root.empty()) return std::unexpected(io_error("missing clipboard staging root"));
        // Private like the cache around it: staged pastes are the user's files.
        if (auto made = utils::ensure_private_dir(root); !made) return std::unexpected(std::move(made.error()));
        // One paste, one file: a folder that is already there is refused.
        if (::mkdir(folder->c_str(), 0700) != 0) return os_failure(errno);
    }

    const fs::path path = *folder / name;
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    if (offset == 0) flags |= O_CREAT | O_EXCL;
    utils::UniqueFd fd(::open(path.c_str(), flags, 0666));
    if (!fd) return os_failure(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
    if (static_cast<std::uint64_t>(st.st_size) != offset) return rejected("clipboard chunks arrived out of order");
    if (auto wrote = write_all(fd.get(), *bytes); !wrote) return std::unexpected(std::move(wrote.error()));
    return path.string();
}

Result<void> clear_media_bin_clipboard_file(const utils::Uuid& paste_id) {
    auto folder = staging_dir(paste_id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    std::error_code ec;
    fs::remove_all(*folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io_error(ec.message()));
    return {};
}

void remove_earlier_pastes() {
    auto root = staging_root();
    if (!root) {
        log::warn(kLogTarget, "clipboard staging root unknown", {{"error", root.error().to_string()}});
        return;
    }
    std::error_code ec;
    fs::remove_all(*root, ec);
    if (ec) {
        log::warn(kLogTarget, "earlier clipboard pastes not removed",
                  {{"path", root->string()}, {"error", ec.message()}});
    }
}

void manage_clipboard_uri_reader(state::ManagedState& managed, UriReader reader) {
    if (!reader) return;
    managed.manage(std::make_shared<ClipboardUriReader>(ClipboardUriReader{std::move(reader)}));
}

std::vector<std::string> local_paths_of(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const std::string& uri : uris) {
        gchar* host = nullptr;
        GError* error = nullptr;
        gchar* file = g_filename_from_uri(uri.c_str(), &host, &error);
        if (error) g_error_free(error);
        const bool local = host == nullptr || *host == '\0' || std::string_view(host) == "localhost";
        if (file && local) {
            std::string path(file);
            if (utils::lossy_utf8(path) == path) paths.push_back(std::move(path));
        }
        g_free(file);
        g_free(host);
    }
    return paths;
}

runtime::Task<Result<PathSizes>> read_media_bin_clipboard_paths(platform::AppHandle* app) {
    const std::shared_ptr<ClipboardUriReader> managed = app->managed().get<ClipboardUriReader>();
    UriReader reader = managed ? managed->read : UriReader();
    if (!reader) co_return std::unexpected(io_error("the system clipboard is not available"));
    auto [sender, receiver] = runtime::oneshot<std::vector<std::string>>();
    // Only the posted work holds the sender: if it is dropped unrun, the
    // channel closes instead of leaving this task waiting.
    app->run_on_main([reader = std::move(reader), sender = std::move(sender)] {
        reader([sender](std::vector<std::string> uris) { sender.send(std::move(uris)); });
    });
    std::optional<std::vector<std::string>> uris = co_await receiver.receive();
    if (!uris) co_return std::unexpected(io_error("the clipboard's answer was lost"));
    auto work = [paths = local_paths_of(*uris)] { return regular_files(paths); };
    PathSizes files = co_await runtime::spawn_blocking(std::move(work));
    co_return files;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto done = ipc::register_async_handler(dispatcher, "write_media_bin_clipboard_chunk", &write_chunk_call);
        !done) {
        return done;
    }
    if (auto done = ipc::register_async_handler(dispatcher, "read_media_bin_clipboard_paths", &read_paths_call);
        !done) {
        return done;
    }
    return ipc::register_async_handler(dispatcher, "clear_media_bin_clipboard_file", &clear_call);
}

}  // namespace tavik::commands::media_bin_clipboard
