#include "media_embeddings/timing.hpp"

#include <string>

#include "utils/log.hpp"

namespace tavik::media_embeddings::timing {

namespace {
constexpr std::string_view kTarget = "tavik::media_embeddings";
}

Phase::Phase(std::string_view label, const char* stage)
    : label_(label), stage_(stage), started_(std::chrono::steady_clock::now()) {}

Phase Phase::start(std::string_view media_label, const char* stage) {
    log::debug(kTarget, "semantic index phase started",
               {{"media_id", std::string(media_label)}, {"stage", stage}});
    return Phase(media_label, stage);
}

Phase::~Phase() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    log::debug(kTarget, "semantic index phase ended",
               {{"media_id", std::string(label_)}, {"stage", stage_}, {"seconds", std::to_string(seconds)}});
}

}  // namespace tavik::media_embeddings::timing
