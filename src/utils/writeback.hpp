#pragma once
// Early writeback for files written in a stream and synced before they are
// renamed into place: every 8 MiB the newest bytes are handed to the kernel
// to write out while more arrive, so the final fsync has little left to
// wait for. It only starts the writes; durability still comes from the sync.

#include <fcntl.h>

#include <cstdint>

namespace tavik::utils {

class Writeback {
public:
    static constexpr std::uint64_t kStep = 8u << 20;

    // After the file behind `fd` has grown to `written` bytes.
    void wrote(int fd, std::uint64_t written) {
        if (written - started_ < kStep) return;
        (void)::sync_file_range(fd, static_cast<off_t>(started_), static_cast<off_t>(written - started_),
                                SYNC_FILE_RANGE_WRITE);
        started_ = written;
    }

private:
    std::uint64_t started_ = 0;
};

}  // namespace tavik::utils
