#pragma once
// Whether this machine can run local models, computed once per process.
// Local execution needs a Windows x86-64 build with a working NVIDIA CUDA
// device; this build answers "unsupported-platform" whatever the machine,
// so the library can be browsed and managed but nothing installs or runs.

#include <expected>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::local_models {

enum class UnsupportedReason { UnsupportedPlatform, CudaUnavailable };

struct LibrarySupport {
    bool supported = false;
    std::optional<UnsupportedReason> reason;
    friend bool operator==(const LibrarySupport&, const LibrarySupport&) = default;
};

namespace library_support {

// The cached answer, computed in place on first use (blocking).
LibrarySupport current();
// The answer; the first computation runs on the blocking pool. A failed
// computation answers "cuda-unavailable" without storing it.
runtime::Task<LibrarySupport> check();
// Success only without a reason; else the reason's fixed message.
runtime::Task<std::expected<void, std::string>> require();
// `require`'s decision, by the reason alone.
std::expected<void, std::string> require_of(const LibrarySupport& support);

}  // namespace library_support

}  // namespace tavik::local_models

template <>
struct tavik::json::Codec<tavik::local_models::UnsupportedReason>
    : tavik::json::Enum<tavik::local_models::UnsupportedReason, "UnsupportedReason"> {
    using U = tavik::local_models::UnsupportedReason;
    static constexpr auto variants =
        names<U>({{U::UnsupportedPlatform, "unsupported-platform"}, {U::CudaUnavailable, "cuda-unavailable"}});
};

template <>
struct tavik::json::Codec<tavik::local_models::LibrarySupport>
    : tavik::json::Record<tavik::local_models::LibrarySupport, "LibrarySupport", tavik::json::strict> {
    using R = tavik::local_models::LibrarySupport;
    static constexpr auto fields = std::tuple{field<"supported">(&R::supported), field<"reason">(&R::reason)};
};

TAVIK_JSON_EXTERN(tavik::local_models::LibrarySupport);
