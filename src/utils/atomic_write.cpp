#include "utils/atomic_write.hpp"
#include "utils/fresh_file_copy.hpp"
#include "utils/sync_folder.hpp"

#include <cerrno>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "runtime/sync.hpp"
#include "utils/atomic_write_detail.hpp"
#include "utils/uuid.hpp"

namespace tavik::utils {

namespace fs = std::filesystem;
using atomic_write_detail::display_path;
using atomic_write_detail::Fd;

namespace {

std::error_code last_os_error() { return {errno, std::system_category()}; }

std::unexpected<AtomicWriteError> io_failure(std::string ctx, std::error_code source) {
    return std::unexpected<AtomicWriteError>(AtomicWriteError::Io{std::move(ctx), source});
}

// Writes every byte, continuing after partial writes. A write that accepts
// nothing would loop forever, so it counts as a failure.
std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        if (n == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// The folder whose entry a rename changes; "." for a bare file name.
fs::path containing_folder(const fs::path& destination) {
    fs::path parent = destination.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

std::error_code sync_folder(const fs::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return last_os_error();
    if (::fsync(dir.get()) != 0 && errno != EINVAL) return last_os_error();
    return {};
}

namespace {

// Creates a temporary that nobody else has opened, with exactly the asked
// permissions from the first byte. A leftover of the same name (an earlier
// failed write of this process) may carry wider permissions or be a planted
// link, so it is removed rather than reused.
Fd create_fresh(const fs::path& tmp, mode_t mode) {
    ::unlink(tmp.c_str());  // a failure shows up as EEXIST below
    Fd file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file) {
        // Held until the rename: the cleanup leaves locked files alone,
        // whatever their names say about the writer.
        ::flock(file.get(), LOCK_EX | LOCK_NB);
    }
    return file;
}

// Every float in `value` is finite; nlohmann would write the others as null.
bool all_numbers_finite(const nlohmann::json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& item : value) {
            if (!all_numbers_finite(item)) return false;
        }
    }
    return true;
}

std::expected<std::string, AtomicWriteError> encode_pretty_json(const nlohmann::json& value) {
    if (!all_numbers_finite(value)) {
        return std::unexpected<AtomicWriteError>(AtomicWriteError::Json{"NaN or infinity cannot be written"});
    }
    try {
        return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected<AtomicWriteError>(AtomicWriteError::Json{e.what()});
    }
}

// --- Destination locks -------------------------------------------------------

// The key of a destination: its components, so that "a//b", "a/./b" and
// "a/b/" are one destination while a leading "./" still counts.
std::string lock_key(const fs::path& destination) {
    std::string key;
    bool first = true;
    for (const fs::path& part : destination) {
        const std::string& text = part.native();
        if (text.empty() || (text == "." && !first)) continue;
        key += text;
        key.push_back('\0');  // never part of a path, so keys cannot collide
        first = false;
    }
    return key;
}

struct LockRegistry {
    std::mutex mutex;  // held only for lookups and changes, never across a wait
    std::unordered_map<std::string, std::weak_ptr<runtime::AsyncMutex>> locks;
};

LockRegistry& destination_locks() {
    // Never destroyed: a writer may still run while static objects go away.
    static auto* registry = new LockRegistry;
    return *registry;
}

// --- replace_file ---------------------------------------------------------------

// Fills the temporary and answers it open (and locked, when possible) so it
// stays protected until the rename.
using LockedFill = std::function<std::expected<Fd, std::error_code>(const fs::path& tmp)>;

IoResult publish_via_tmp(const fs::path& destination, const fs::path& tmp, const LockedFill& fill) {
    std::expected<Fd, std::error_code> filled;
    try {
        filled = fill(tmp);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    if (!filled) {
        ::unlink(tmp.c_str());
        return std::unexpected(filled.error());
    }
    if (::rename(tmp.c_str(), destination.c_str()) != 0) {
        std::error_code error = last_os_error();
        ::unlink(tmp.c_str());
        return std::unexpected(error);
    }
    filled->reset();
    if (std::error_code error = sync_folder(containing_folder(destination))) {
        return std::unexpected(error);
    }
    return {};
}

// Copies the rest of `in` to `out`: inside the kernel where it can, by hand
// where it cannot (other file systems, old kernels).
std::error_code copy_content(int in, int out) {
    bool copied_any = false;
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
        if (n > 0) {
            copied_any = true;
            continue;
        }
        if (n == 0 && copied_any) return {};
        if (n < 0 && errno == EINTR) continue;
        // Files of /proc and /sys claim to be empty here but can be read.
        if (n == 0 || errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;
        return last_os_error();
    }
    std::string buffer(size_t{1} << 16, '\0');  // offsets are where the kernel stopped
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_os_error();
        if (n == 0) return {};
        if (std::error_code error = write_all(out, std::string_view(buffer.data(), size_t(n)))) return error;
    }
}

// The platform's plain copy (content and permission bits) into a new file,
// synced: the copy becomes a persisted file the moment it is renamed.
std::expected<Fd, std::error_code> copy_into_new_file(const fs::path& source, const fs::path& tmp) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return std::unexpected(last_os_error());
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return std::unexpected(last_os_error());
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));

    const mode_t permissions = info.st_mode & 07777;
    Fd out = create_fresh(tmp, permissions);
    if (!out) return std::unexpected(last_os_error());
    // The creation mask may have narrowed the bits; a copy keeps the source's.
    if (::fchmod(out.get(), permissions) != 0) return std::unexpected(last_os_error());

    // A clone shares the blocks until either side changes: instant and
    // without using space. Any refusal leaves `out` empty for the copy.
    if (::ioctl(out.get(), FICLONE, in.get()) != 0) {
        if (std::error_code error = copy_content(in.get(), out.get())) return std::unexpected(error);
    }
    if (::fsync(out.get()) != 0) return std::unexpected(last_os_error());
    return out;
}

}  // namespace

// --- AtomicWriteError --------------------------------------------------------------

std::string AtomicWriteError::to_string() const {
    if (const auto* io = as<Io>()) return "io " + io->ctx + ": " + io->source.message();
    return "json: " + std::get<Json>(kind_).message;
}

TavikError AtomicWriteError::to_tavik_error() const {
    if (const auto* io = as<Io>()) return TavikError::from_io(io->source, to_string());
    return TavikError::serialization(to_string());
}

// --- Names ---------------------------------------------------------------------------

fs::path tmp_path_for(const fs::path& destination) {
    return fs::path(destination.native() + ".tmp." + std::to_string(::getpid()));
}

fs::path publish_tmp_path_for(const fs::path& destination) {
    return fs::path(tmp_path_for(destination).native() + "." + Uuid::v4().to_string());
}

std::shared_ptr<runtime::AsyncMutex> destination_lock(const fs::path& destination) {
    std::string key = lock_key(destination);
    LockRegistry& registry = destination_locks();
    std::lock_guard hold(registry.mutex);
    if (auto found = registry.locks.find(key); found != registry.locks.end()) {
        if (auto live = found->second.lock()) return live;
    }
    // A miss is the moment to forget destinations nobody writes any more.
    std::erase_if(registry.locks, [](const auto& entry) { return entry.second.expired(); });
    auto fresh = std::make_shared<runtime::AsyncMutex>();
    registry.locks.insert_or_assign(std::move(key), fresh);
    return fresh;
}

// --- Writers -----------------------------------------------------------------------

AtomicWriteResult write_bytes_atomic_blocking(const fs::path& destination, std::string_view bytes,
                                              std::optional<std::uint32_t> mode) {
    const fs::path parent = destination.parent_path();
    if (!parent.empty()) {
        std::error_code error;
        fs::create_directories(parent, error);
        if (error) return io_failure("mkdir " + display_path(parent), error);
    }
    cleanup_stale_tmp_files(destination);

    const fs::path tmp = tmp_path_for(destination);
    Fd file = create_fresh(tmp, static_cast<mode_t>(mode.value_or(0666) & 07777));
    if (!file) return io_failure("write " + display_path(tmp), last_os_error());
    if (std::error_code error = write_all(file.get(), bytes)) {
        return io_failure("write " + display_path(tmp), error);
    }
    if (::fsync(file.get()) != 0) return io_failure("fsync " + display_path(tmp), last_os_error());
    // The temporary stays locked through the rename and is closed after it.
    if (::rename(tmp.c_str(), destination.c_str()) != 0) {
        return io_failure("rename " + display_path(tmp) + " -> " + display_path(destination),
                          last_os_error());
    }
    file.reset();
    const fs::path folder = containing_folder(destination);
    if (std::error_code error = sync_folder(folder)) {
        return io_failure("fsync " + display_path(folder), error);
    }
    return {};
}

runtime::Task<AtomicWriteResult> write_bytes_atomic(fs::path destination, std::string bytes) {
    co_return co_await write_bytes_atomic_with_mode(std::move(destination), std::move(bytes),
                                                    std::nullopt);
}

runtime::Task<AtomicWriteResult> write_bytes_atomic_with_mode(fs::path destination, std::string bytes,
                                                              std::optional<std::uint32_t> mode) {
    std::shared_ptr<runtime::AsyncMutex> mutex = destination_lock(destination);
    runtime::AsyncMutex::Guard guard = co_await mutex->lock();
    co_return co_await runtime::spawn_blocking(
        [&] { return write_bytes_atomic_blocking(destination, bytes, mode); });
}

runtime::Task<AtomicWriteResult> write_json_atomic(fs::path destination, nlohmann::json value) {
    auto encoded = encode_pretty_json(value);
    if (!encoded) co_return std::unexpected(std::move(encoded.error()));
    co_return co_await write_bytes_atomic(std::move(destination), std::move(*encoded));
}

IoResult replace_file(const fs::path& destination, const TmpWriter& writer) {
    cleanup_stale_tmp_files(destination);
    return replace_file(destination, publish_tmp_path_for(destination), writer);
}

IoResult replace_file(const fs::path& destination, const fs::path& tmp, const TmpWriter& writer) {
    return publish_via_tmp(destination, tmp, [&](const fs::path& path) -> std::expected<Fd, std::error_code> {
        if (IoResult written = writer(path); !written) return std::unexpected(written.error());
        // The writer created the file; lock it for the short way to the rename.
        Fd held(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (held) ::flock(held.get(), LOCK_EX | LOCK_NB);
        return held;
    });
}

IoResult copy_into_fresh_file(const fs::path& source, const fs::path& tmp) {
    auto copied = copy_into_new_file(source, tmp);
    if (!copied) return std::unexpected(copied.error());
    return {};
}

runtime::Task<IoResult> copy_file_atomic(fs::path source, fs::path destination) {
    try {
        co_return co_await runtime::spawn_blocking([&] {
            cleanup_stale_tmp_files(destination);
            return publish_via_tmp(destination, publish_tmp_path_for(destination),
                                   [&](const fs::path& tmp) { return copy_into_new_file(source, tmp); });
        });
    } catch (...) {
        // The blocking task itself failed; the caller only learns that it did.
    }
    co_return std::unexpected(std::make_error_code(std::errc::io_error));
}

}  // namespace tavik::utils
