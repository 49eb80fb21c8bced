#pragma once
// What the update lifecycle needs of the updater service: a check that
// offers an update or none, a download that reports its chunks and answers
// verified package bytes, and an installation of those bytes. The release
// feed, the package check and the installation itself live behind this.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"

namespace tavik::platform::updater {

struct AvailableUpdate {
    std::string version;
    std::optional<std::string> notes;  // the service's own notes text
    std::string raw_json;              // the feed entry as received
    std::string download_url;
    std::string signature;             // of the package, as the feed gives it
};

struct UpdaterError {
    std::string message;
    // A time-out, a failure to connect, to send, or while reading or decoding
    // the body: another attempt may succeed.
    bool transient = false;
};

// Called with each received chunk's length and the announced size (none
// when the response announced none).
using ChunkProgress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> content_length)>;

class UpdaterService {
public:
    virtual ~UpdaterService() = default;
    virtual runtime::Task<std::expected<std::optional<AvailableUpdate>, std::string>> check() = 0;
    virtual runtime::Task<std::expected<std::string, UpdaterError>> download(AvailableUpdate update,
                                                                            ChunkProgress progress) = 0;
    virtual runtime::Task<std::expected<void, std::string>> install(AvailableUpdate update, std::string package) = 0;
};

}  // namespace tavik::platform::updater
