#include "server/token_store.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "server/client.hpp"
#include "server/client_state.hpp"
#include "server/token_state.hpp"
#include "utils/atomic_write.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::server::token_store {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::server::token_store";

struct CredentialDir {
    std::mutex mutex;
    bool set = false;
    std::optional<fs::path> dir;
};

CredentialDir& credential_dir() {
    static CredentialDir instance;
    return instance;
}

// One save at a time in this process: a background save and a durable one
// would otherwise race on the same temporary.
std::mutex& save_mutex() {
    static std::mutex mutex;
    return mutex;
}

enum class ReadOutcome { Ok, Missing, Failed };

// The whole file as UTF-8 text; `why` names a failure other than a missing
// file.
ReadOutcome read_text(const fs::path& path, std::string& text, std::string& why) {
    // Plain descriptors: a stream would throw when the path is a folder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return ReadOutcome::Missing;
        why = std::error_code(error, std::generic_category()).message();
        return ReadOutcome::Failed;
    }
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::error_code(errno, std::generic_category()).message();
            ::close(fd);
            return ReadOutcome::Failed;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (utils::lossy_utf8(text) != text) {
        why = "stream did not contain valid UTF-8";
        return ReadOutcome::Failed;
    }
    return ReadOutcome::Ok;
}

}  // namespace

void set_credential_dir(platform::AppHandle*) {
    auto& state = credential_dir();
    std::lock_guard lock(state.mutex);
    if (state.set) return;
    auto dir = utils::config_dir();
    if (!dir) {
        log::warn(kLogTarget, "token_store: no app config dir, refresh token will not persist");
        return;
    }
    state.set = true;
    state.dir = std::move(*dir);
}

std::optional<fs::path> sibling_path(std::string_view name) {
    auto& state = credential_dir();
    std::lock_guard lock(state.mutex);
    if (!state.dir) return std::nullopt;
    return *state.dir / name;
}

std::optional<std::string> load_path(const fs::path& path) {
    std::string text;
    std::string why;
    switch (read_text(path, text, why)) {
        case ReadOutcome::Missing:
            return std::nullopt;
        case ReadOutcome::Failed:
            log::warn(kLogTarget, "token_store: failed to load refresh token: " + why);
            return std::nullopt;
        case ReadOutcome::Ok:
            break;
    }
    if (utils::trim_unicode_space(text).empty()) return std::nullopt;
    return text;
}

std::optional<std::string> load() {
    auto current = sibling_path(kRefreshTokenFile);
    if (!current) return std::nullopt;
    if (auto token = load_path(*current)) return token;
    return load_path(*sibling_path(kLegacyRefreshTokenFile));
}

void save(const std::string& token) {
    auto path = sibling_path(kRefreshTokenFile);
    if (!path) {
        log::warn(kLogTarget, "token_store: no app data dir, not persisting refresh token");
        return;
    }
    std::error_code error;
    fs::create_directories(path->parent_path(), error);
    if (error) {
        log::warn(kLogTarget, "token_store: failed to create token dir: " + error.message());
        return;
    }
    std::lock_guard lock(save_mutex());
    // The foundation's writer creates the temporary exclusively with 0600
    // before the first byte (so it is never chmod-ed after writing), named
    // for this process, then syncs, renames and syncs the folder.
    auto written = utils::write_bytes_atomic_blocking(*path, token, 0600);
    if (!written) {
        ::unlink(utils::tmp_path_for(*path).c_str());
        const auto* io = written.error().as<utils::AtomicWriteError::Io>();
        const bool at_rename = io != nullptr && io->ctx.starts_with("rename ");
        const bool at_folder_sync = io != nullptr && io->ctx.starts_with("fsync ") &&
                                    io->ctx == "fsync " + path->parent_path().string();
        if (at_folder_sync) return;  // the rename is done; durability is best effort
        log::warn(kLogTarget, std::string(at_rename ? "token_store: failed to persist refresh token: "
                                                    : "token_store: failed to write refresh token: ") +
                                  (io != nullptr ? io->source.message() : written.error().to_string()));
    }
}

void save_if_changed(const std::string& token) {
    if (load() != token) save(token);
}

void clear_path(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        log::warn(kLogTarget, "token_store: failed to clear refresh token: " + error.message());
    }
}

bool clear_path_if_matches(const fs::path& path, const std::string& token) {
    std::string text;
    std::string why;
    switch (read_text(path, text, why)) {
        case ReadOutcome::Missing:
            return false;
        case ReadOutcome::Failed:
            log::warn(kLogTarget, "token_store: failed to compare refresh token: " + why);
            return false;
        case ReadOutcome::Ok:
            break;
    }
    if (text != token) {
        log::debug(kLogTarget, "token_store: skipped clearing a refresh token replaced by another process");
        return false;
    }
    clear_path(path);
    return true;
}

void clear_if_matches(const std::string& token) {
    auto current = sibling_path(kRefreshTokenFile);
    if (!current) return;
    const fs::path legacy = *sibling_path(kLegacyRefreshTokenFile);
    if (clear_path_if_matches(*current, token)) {
        clear_path(legacy);
    } else {
        (void)clear_path_if_matches(legacy, token);
    }
}

}  // namespace tavik::server::token_store

namespace tavik::server {

namespace {
constexpr std::string_view kClientLogTarget = "tavik_app_lib::server::token_store";

// Writes the token held now (the newest), unless only an owed background
// save may write and none is owed any more.
void write_held_refresh_token(TokenState& tokens, bool only_if_owed) {
    std::lock_guard persist(tokens.persist_mutex);
    if (only_if_owed && !tokens.save_owed) return;
    tokens.save_owed = false;
    std::optional<std::string> held;
    {
        std::shared_lock lock(tokens.refresh_mutex);
        held = tokens.refresh_token;
    }
    if (held) token_store::save_if_changed(*held);
}

}  // namespace

void TavikServerClient::persist_refresh_token() const { write_held_refresh_token(tokens(), false); }

runtime::Task<void> TavikServerClient::set_refresh_token(std::optional<std::string> token) const {
    std::optional<std::string> old;
    {
        std::unique_lock lock(tokens().refresh_mutex);
        old = std::exchange(tokens().refresh_token, token);
    }
    if (token) {
        // Fire and forget: the in-memory token is what counts for this run,
        // and the exit persistence writes it again when the file differs.
        {
            std::lock_guard persist(tokens().persist_mutex);
            tokens().save_owed = true;
        }
        asio::post(runtime::blocking_pool(), [shared = shared_] { write_held_refresh_token(shared->tokens, true); });
        co_return;
    }
    if (!old) co_return;
    std::string refused = std::move(*old);
    // Under the save lock, and settling an owed save: a sign-in's save still
    // queued would otherwise store the refused token after it was cleared.
    auto clear = [shared = shared_, refused = std::move(refused)] {
        std::lock_guard persist(shared->tokens.persist_mutex);
        shared->tokens.save_owed = false;
        token_store::clear_if_matches(refused);
    };
    try {
        co_await runtime::spawn_blocking(std::move(clear));
    } catch (const std::exception& e) {
        log::warn(kClientLogTarget, std::string("token_store: conditional refresh-token clear did not join: ") + e.what());
    }
}

runtime::Task<void> TavikServerClient::set_refresh_token_durable(std::string token) const {
    {
        std::unique_lock lock(tokens().refresh_mutex);
        tokens().refresh_token = token;
    }
    auto save = [shared = shared_] { write_held_refresh_token(shared->tokens, false); };
    try {
        co_await runtime::spawn_blocking(std::move(save));
    } catch (const std::exception& e) {
        log::warn(kClientLogTarget, std::string("token_store: durable refresh-token save did not join: ") + e.what());
    }
}

runtime::Task<bool> TavikServerClient::restore_persisted_refresh_token() const {
    if (refresh_token_snapshot()) co_return false;
    std::optional<std::string> stored;
    try {
        stored = co_await runtime::spawn_blocking(&token_store::load);
    } catch (const std::exception&) {
        co_return false;
    }
    if (!stored) co_return false;
    {
        // A sign-in while the file was read wins over the older token.
        std::unique_lock lock(tokens().refresh_mutex);
        if (tokens().refresh_token) co_return false;
        tokens().refresh_token = std::move(stored);
    }
    log::info(kClientLogTarget, "auth: restored persisted refresh token from token store");
    co_return true;
}

}  // namespace tavik::server
