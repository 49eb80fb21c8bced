#include "media_embeddings/background_wake.hpp"

#include "runtime/sync.hpp"

namespace tavik::media_embeddings::background {

namespace {
tavik::runtime::Notify& WAKE() {
    static tavik::runtime::Notify notify;
    return notify;
}
}  // namespace

void wake() { WAKE().notify_one(); }

tavik::runtime::Task<void> wait_for_wake() { co_await WAKE().notified(); }

}  // namespace tavik::media_embeddings::background
