// The transfer itself: waits that watch the cancel flag, one HTTPS GET on
// the blocking pool driven through curl's multi interface so the flag is
// seen every 50 ms, and publication by hard link.

#include "local_models/artifact_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "local_models/disk_space.hpp"
#include "utils/uuid.hpp"

namespace tavik::local_models::download {

namespace fs = std::filesystem;

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);

std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

// Waits for the destination's lock, looking at the flag between tries.
runtime::Task<DownloadResult<runtime::AsyncMutex::Guard>> lock_destination(std::shared_ptr<runtime::AsyncMutex> mutex,
                                                                           CancelFlag cancel) {
    for (;;) {
        if (auto c = check_cancelled(cancel); !c) co_return std::unexpected(c.error());
        auto guard = mutex->try_lock();
        if (guard.owns_lock()) co_return std::move(guard);
        co_await runtime::sleep_for(kPoll);
    }
}

runtime::Task<DownloadResult<runtime::AsyncSemaphore::Permit>> take_slot(CancelFlag cancel) {
    for (;;) {
        if (auto c = check_cancelled(cancel); !c) co_return std::unexpected(c.error());
        auto permit = transfer_slots().try_acquire();
        if (permit.owns_lock()) co_return std::move(permit);
        co_await runtime::sleep_for(kPoll);
    }
}

// A second name for `from` at `to`, then `from` forgotten. link(2) refuses
// an existing `to`, so nothing is ever overwritten.
DownloadResult<void> move_by_link(const fs::path& from, const fs::path& to) {
    if (::link(from.c_str(), to.c_str()) != 0) return refuse(std::strerror(errno));
    if (::unlink(from.c_str()) != 0) return refuse(std::strerror(errno));
    return {};
}

// ---- one GET -------------------------------------------------------------

struct Transfer {
    const ArtifactDownloadSpec* spec = nullptr;
    fs::path partial;
    std::uint64_t requested = 0;
    CancelFlag cancel;
    const ProgressSink* progress = nullptr;

    ResponseHead head;
    bool started = false;
    int fd = -1;
    std::uint64_t received = 0;
    std::string failure;

    ~Transfer() {
        if (fd >= 0) ::close(fd);
    }

    // The body's first byte (or its end, for an empty body): the head is
    // checked and the partial opened for it.
    bool start() {
        started = true;
        auto offset = response_offset(head, requested, spec->size_bytes);
        if (!offset) {
            failure = offset.error();
            return false;
        }
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (*offset > 0 ? O_APPEND : O_TRUNC);
        fd = ::open(partial.c_str(), flags, 0666);
        if (fd < 0) {
            failure = std::strerror(errno);
            return false;
        }
        received = *offset;
        (*progress)("downloading", received, spec->size_bytes);
        return true;
    }

    bool write(const char* data, std::size_t length) {
        if (cancel->load(std::memory_order_acquire)) {
            failure = kCancelled;
            return false;
        }
        if (received > UINT64_MAX - length) {
            failure = "artifact size overflow";
            return false;
        }
        if (received + length > spec->size_bytes) {
            failure = "artifact response exceeds expected size";
            return false;
        }
        while (length > 0) {
            const ssize_t n = ::write(fd, data, length);
            if (n < 0) {
                if (errno == EINTR) continue;
                failure = std::strerror(errno);
                return false;
            }
            data += n;
            length -= static_cast<std::size_t>(n);
            received += static_cast<std::uint64_t>(n);
        }
        (*progress)("downloading", received, spec->size_bytes);
        return true;
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect): only the last one's head counts.
        t.head = ResponseHead{};
        const auto first = line.find(' ');
        if (first != std::string_view::npos) {
            std::string_view rest = line.substr(first + 1);
            const auto second = rest.find(' ');
            t.head.status = std::atol(std::string(rest.substr(0, second)).c_str());
            if (second != std::string_view::npos) t.head.reason = std::string(rest.substr(second + 1));
        }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        t.head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (!t.started && !t.start()) return 0;
    return t.write(data, size * count) ? size * count : 0;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

curl_slist* append(std::unique_ptr<curl_slist, ListDeleter>& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next != nullptr) {
        (void)list.release();
        list.reset(next);
    }
    return next;
}

// GET the spec's URL from `requested` on into the partial; the received
// total on a finished body.
DownloadResult<std::uint64_t> fetch_into_partial(const ArtifactDownloadSpec& spec, const fs::path& partial,
                                                 std::uint64_t requested, const CancelFlag& cancel,
                                                 const ProgressSink& progress, const DownloadRoute& route) {
    static const CURLcode global = [] { return curl_global_init(CURL_GLOBAL_DEFAULT); }();
    if (global != CURLE_OK) return refuse(curl_easy_strerror(global));
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return refuse("the HTTP client could not be set up");

    Transfer t;
    t.spec = &spec;
    t.partial = partial;
    t.requested = requested;
    t.cancel = cancel;
    t.progress = &progress;

    std::unique_ptr<curl_slist, ListDeleter> headers;
    std::unique_ptr<curl_slist, ListDeleter> routes;
    bool lists_ok = append(headers, "Accept-Encoding: identity") != nullptr;
    if (requested > 0) lists_ok = lists_ok && append(headers, fmt::format("Range: bytes={}-", requested)) != nullptr;
    for (const std::string& r : route.connect_to) lists_ok = lists_ok && append(routes, r) != nullptr;
    if (!lists_ok) return refuse("the HTTP client could not be set up");

    std::array<char, CURL_ERROR_SIZE> error_text{};
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy.get(), option, value);
    };
    set(CURLOPT_URL, spec.url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    // Any host may serve a redirect (the pinned size and digest carry the
    // trust), but only over https and at most 9 times.
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_MAXREDIRS, 9L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT, 15L);
    // No overall limit; 30 s without a byte ends the transfer.
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, 30L);
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_ERRORBUFFER, error_text.data());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    if (!route.ca_file.empty()) set(CURLOPT_CAINFO, route.ca_file.c_str());
    if (routes) set(CURLOPT_CONNECT_TO, routes.get());
    if (rc != CURLE_OK) return refuse(curl_easy_strerror(rc));

    if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) return refuse("the HTTP client could not be set up");
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return refuse("the HTTP client failed");
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
                if (msg->msg == CURLMSG_DONE) result = msg->data.result;
            }
            break;
        }
        if (cancel->load(std::memory_order_acquire)) {
            curl_multi_remove_handle(multi.get(), easy.get());
            return refuse(kCancelled);
        }
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kPoll.count()), nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy.get());

    if (!t.failure.empty()) return refuse(t.failure);
    if (result == CURLE_TOO_MANY_REDIRECTS || result == CURLE_UNSUPPORTED_PROTOCOL) {
        return refuse("unsafe artifact redirect");
    }
    if (result != CURLE_OK) return refuse(error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(result));
    if (!t.started && !t.start()) return refuse(t.failure);
    if (::fsync(t.fd) != 0) return refuse(std::strerror(errno));
    return t.received;
}

void publish(const ProgressSink& progress, std::string_view phase, std::uint64_t received, std::uint64_t transfer) {
    if (progress) progress(phase, received, transfer);
}

// Steps after the lock and the slot, all file and network work, on the
// blocking pool.
DownloadResult<fs::path> download_locked(const fs::path& folder, const ArtifactDownloadSpec& spec,
                                         const CancelFlag& cancel, const ProgressSink& progress,
                                         const DownloadRoute& route) {
    const fs::path destination = folder / spec.file_name;
    const fs::path partial = partial_path(folder, spec.file_name);
    auto existing = download::file_size(destination);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) {
        // A valid file is never fetched again.
        publish(progress, "verifying", 0, 0);
        if (auto ok = verify_artifact(destination, spec, cancel); !ok) return std::unexpected(ok.error());
        if (auto c = check_cancelled(cancel); !c) return std::unexpected(c.error());
        return destination;
    }

    auto held = download::file_size(partial);
    if (!held) return std::unexpected(held.error());
    std::uint64_t offset = held->value_or(0);
    bool complete = false;
    if (offset == spec.size_bytes) {
        publish(progress, "verifying", 0, 0);
        complete = static_cast<bool>(verify_artifact(partial, spec, cancel));
    }
    if (offset > spec.size_bytes || (offset == spec.size_bytes && !complete)) {
        if (auto c = check_cancelled(cancel); !c) return std::unexpected(c.error());
        if (::unlink(partial.c_str()) != 0) return refuse(std::strerror(errno));
        offset = 0;
    }

    if (!complete) {
        auto free = disk_space::available_bytes(folder);
        if (!free) return std::unexpected(free.error());
        const std::uint64_t needed = spec.size_bytes - offset;
        if (needed > *free) {
            return refuse(fmt::format("insufficient download space: {} bytes needed, {} bytes available", needed, *free));
        }
        const ProgressSink sink = progress ? progress : ProgressSink([](std::string_view, std::uint64_t, std::uint64_t) {});
        auto received = fetch_into_partial(spec, partial, offset, cancel, sink, route);
        if (!received) return std::unexpected(received.error());
        if (auto c = check_cancelled(cancel); !c) return std::unexpected(c.error());
        if (*received != spec.size_bytes) return refuse("incomplete artifact download; retry to resume");

        if (auto c = check_cancelled(cancel); !c) return std::unexpected(c.error());
        publish(progress, "verifying", 0, 0);
        if (auto ok = verify_artifact(partial, spec, cancel); !ok) {
            if (cancel->load(std::memory_order_acquire)) return std::unexpected(ok.error());
            if (::unlink(partial.c_str()) != 0) return refuse(std::strerror(errno));
            return std::unexpected(ok.error());
        }
    }
    if (auto c = check_cancelled(cancel); !c) return std::unexpected(c.error());
    if (auto moved = move_by_link(partial, destination); !moved) return std::unexpected(moved.error());
    return destination;
}

DownloadResult<fs::path> canonical_folder(const fs::path& folder) {
    std::error_code ec;
    fs::path canonical = fs::canonical(folder, ec);
    if (ec) return refuse(ec.message());
    return canonical;
}

}  // namespace

runtime::Task<DownloadResult<void>> quarantine_invalid_managed_artifact(fs::path folder, ArtifactDownloadSpec spec,
                                                                        CancelFlag cancel) {
    if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
    if (auto ok = validate_spec(spec); !ok) co_return ok;
    if (auto c = check_cancelled(cancel); !c) co_return c;
    auto canonical = canonical_folder(folder);
    if (!canonical) co_return std::unexpected(canonical.error());
    auto mutex = transfer_lock(*canonical, spec.file_name);
    if (!mutex) co_return std::unexpected(mutex.error());
    auto waiting = lock_destination(*mutex, cancel);
    auto guard = co_await std::move(waiting);
    if (!guard) co_return std::unexpected(guard.error());

    auto work = [destination = *canonical / spec.file_name, spec, cancel]() -> DownloadResult<void> {
        auto size = download::file_size(destination);
        if (!size) return std::unexpected(size.error());
        if (!*size) return {};
        auto verified = verify_artifact(destination, spec, cancel);
        if (verified) return {};
        if (verified.error() != "artifact size mismatch" && verified.error() != "artifact checksum mismatch") {
            return verified;
        }
        if (auto c = check_cancelled(cancel); !c) return c;
        // Kept aside, not deleted: the user may want to see what arrived.
        const fs::path aside = destination.parent_path() /
                               fmt::format("{}.invalid-{}", spec.file_name, utils::Uuid::v4().to_string());
        return move_by_link(destination, aside);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<DownloadResult<fs::path>> download_artifact_with_progress(fs::path folder, ArtifactDownloadSpec spec,
                                                                        CancelFlag cancel, ProgressSink progress,
                                                                        DownloadRoute route) {
    if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
    if (auto ok = validate_spec(spec); !ok) co_return std::unexpected(ok.error());
    if (auto c = check_cancelled(cancel); !c) co_return std::unexpected(c.error());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) co_return std::unexpected(ec.message());
    auto canonical = canonical_folder(folder);
    if (!canonical) co_return std::unexpected(canonical.error());

    auto mutex = transfer_lock(*canonical, spec.file_name);
    if (!mutex) co_return std::unexpected(mutex.error());
    auto waiting = lock_destination(*mutex, cancel);
    auto guard = co_await std::move(waiting);
    if (!guard) co_return std::unexpected(guard.error());
    auto queued = take_slot(cancel);
    auto slot = co_await std::move(queued);
    if (!slot) co_return std::unexpected(slot.error());
    if (auto c = check_cancelled(cancel); !c) co_return std::unexpected(c.error());

    auto work = [dir = *canonical, spec, cancel, progress, route] {
        return download_locked(dir, spec, cancel, progress, route);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::local_models::download
