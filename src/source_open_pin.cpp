// The engine's file producer opens a media file by name up to three times in
// a row (the file, a second context after its seek test, one more for the
// sound) and checks only the first open: a file moved or deleted by another
// program between those opens left it a null context, and the application
// died. Our own moves wait for the engine (`mlt::with_sources_unopened`);
// this covers everybody else's.
//
// The program defines `avformat_open_input` itself and exports it, so that
// every caller in the process, the engine's modules included, comes here
// first. Each thread keeps the last local file it opened pinned by a file
// descriptor; when opening that same name again fails, the pinned file is
// opened through /proc/self/fd instead, which reaches the same file however
// it was renamed or unlinked. The pin answers only for a few seconds after
// the first open, the time one producer takes to open its file: a file gone
// for longer is offline, not saved. A name that exists is always opened as
// it stands, so a file replaced under its name is read anew. One descriptor
// per thread stays open, until the thread opens another file or ends.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using OpenInput = int (*)(AVFormatContext**, const char*, const AVInputFormat*, AVDictionary**);

OpenInput real_open_input() {
    static const OpenInput real = reinterpret_cast<OpenInput>(dlsym(RTLD_NEXT, "avformat_open_input"));
    return real;
}

constexpr std::chrono::seconds kPinAnswers{10};

struct PinnedFile {
    std::string name;
    int fd = -1;
    std::chrono::steady_clock::time_point since{};

    PinnedFile() = default;
    PinnedFile(const PinnedFile&) = delete;
    PinnedFile& operator=(const PinnedFile&) = delete;
    ~PinnedFile() { release(); }

    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        name.clear();
    }
};

thread_local PinnedFile pinned;

bool plain_local_file(const char* url) { return url != nullptr && url[0] == '/'; }

}  // namespace

extern "C" __attribute__((visibility("default"))) int avformat_open_input(AVFormatContext** ps, const char* url,
                                                                         const AVInputFormat* fmt,
                                                                         AVDictionary** options) {
    const OpenInput real = real_open_input();
    if (real == nullptr) return AVERROR(ENOSYS);
    // Only a fresh open of a plain path can be answered from the pin: a
    // caller's prepared context or options are consumed by the first try.
    const bool pinnable = plain_local_file(url) && ps != nullptr && *ps == nullptr &&
                          (options == nullptr || *options == nullptr);
    if (!pinnable) return real(ps, url, fmt, options);
    const auto now = std::chrono::steady_clock::now();
    const bool was_pinned = pinned.fd >= 0 && pinned.name == url && now - pinned.since <= kPinAnswers;
    if (!was_pinned) {
        pinned.release();
        const int fd = ::open(url, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            pinned.fd = fd;
            pinned.name = url;
            pinned.since = now;
        }
    }
    const int opened = real(ps, url, fmt, options);
    if (opened >= 0 || !was_pinned) return opened;
    // The name is gone (or unreadable) since this thread last opened it:
    // the same file, through its descriptor.
    const std::string through = "/proc/self/fd/" + std::to_string(pinned.fd);
    return real(ps, through.c_str(), fmt, nullptr);
}
