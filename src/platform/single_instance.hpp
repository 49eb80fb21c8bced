#pragma once
// One running application per user: the first launch holds an advisory lock
// and listens on a Unix socket in the per-user runtime folder; a later launch
// finds the lock taken, hands its arguments and working folder over through
// the socket and ends. Only processes of the same user are served (the peer
// is checked with SO_PEERCRED), and the socket is 0600 in a 0700 folder.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "base/error.hpp"

namespace tavik::platform {

// What a second launch hands over.
struct SecondLaunch {
    std::vector<std::string> args;  // the program path first
    std::filesystem::path working_dir;

    friend bool operator==(const SecondLaunch&, const SecondLaunch&) = default;
};

class SingleInstance {
public:
    inline static const char* const kLockName = "single-instance.lock";
    inline static const char* const kSocketName = "single-instance.sock";

    // Called on the listener's thread, after the second launch got its
    // acknowledgement.
    using Handler = std::function<void(SecondLaunch)>;

    // Becomes the running instance for `dir` (answers it, not yet listening
    // for hand-overs), or hands `self` over to the instance already running
    // there and answers null. Fails when the folder cannot be used or a
    // running instance does not take the hand-over.
    static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& dir,
                                                           const SecondLaunch& self);

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

    // Starts serving hand-overs on a thread of its own.
    void start(Handler on_second_launch);
    // Stops serving, removes the socket file (when it is still this
    // instance's) and releases the lock. Idempotent; any thread but the
    // listener's.
    void close();

    const std::filesystem::path& socket_path() const { return socket_path_; }

private:
    SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                   dev_t socket_dev, ino_t socket_ino);
    void serve(Handler handler);

    int lock_fd_;
    int listen_fd_;
    int stop_fd_;  // eventfd that wakes the listener to stop
    std::filesystem::path socket_path_;
    dev_t socket_dev_;
    ino_t socket_ino_;
    std::thread listener_;
    std::mutex close_mutex_;
};

// The hand-over message: counts and lengths as little-endian u32, then the
// bytes; the arguments first, then the working folder. Bounded on reading.
std::string encode_second_launch(const SecondLaunch& launch);
std::optional<SecondLaunch> decode_second_launch(std::string_view bytes);

}  // namespace tavik::platform
