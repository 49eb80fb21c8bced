#include "media_embeddings/resources.hpp"

#include <cstdint>
#include <mutex>

namespace tavik::media_embeddings::resources {

namespace {
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::uint64_t kHysteresis = 512ull * 1024 * 1024;

std::uint64_t threshold(bool resident, bool speech) {
    if (speech) return resident ? 2 * kGiB + kGiB / 2 : 4 * kGiB + kGiB / 2;
    return resident ? 2 * kGiB : 4 * kGiB;
}
}  // namespace

bool decide(Observation& observation, const Probe& probe, std::chrono::steady_clock::time_point now,
            bool resident, bool speech) {
    if (!observation.taken || now - *observation.taken >= std::chrono::seconds(1)) {
        observation.last = probe();
        observation.taken = now;
    }
    bool& denied = speech ? observation.denied_with_speech : observation.denied_without_speech;
    const std::uint64_t needed = threshold(resident, speech) + (denied ? kHysteresis : 0);
    const auto& s = observation.last;
    const bool permitted = s && !s->pressure && s->total_bytes != 0 &&
                           s->available_bytes <= s->total_bytes && s->available_bytes >= needed;
    denied = !permitted;
    return permitted;
}

namespace {
struct Admission {
    std::mutex lock;
    Observation observation;
    Probe replaced;
};
Admission& admission() {
    static Admission shared;
    return shared;
}
}  // namespace

bool permitted_with_speech(bool resident, bool speech) {
    Admission& a = admission();
    std::lock_guard guard(a.lock);
    const Probe system = [] { return resources_os::snapshot(); };
    return decide(a.observation, a.replaced ? a.replaced : system, std::chrono::steady_clock::now(), resident,
                  speech);
}

void replace_probe(Probe probe) {
    Admission& a = admission();
    std::lock_guard guard(a.lock);
    a.replaced = std::move(probe);
    a.observation = Observation{};
}

}  // namespace tavik::media_embeddings::resources
