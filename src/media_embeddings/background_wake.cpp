#include "media_embeddings/background_wake.hpp"

#include "runtime/sync.hpp"

namespace tavik::media_embeddings::background {

namespace {
tavik::runtime::Notify& WAKE() {
    // Never destroyed: tasks that outlive main may still signal it.
    static tavik::runtime::Notify* const notify = new tavik::runtime::Notify();
    return *notify;
}
}  // namespace

void wake() { WAKE().notify_one(); }

tavik::runtime::Task<void> wait_for_wake() { co_await WAKE().notified(); }

}  // namespace tavik::media_embeddings::background
