#pragma once
// The background indexer's wake-up: one stored permit, so a signal given
// while the indexer works makes its next wait return at once, and several
// signals count as one.

#include "runtime/runtime.hpp"

namespace tavik::media_embeddings::background {

void wake();
// Only the background indexer waits.
tavik::runtime::Task<void> wait_for_wake();

}  // namespace tavik::media_embeddings::background
