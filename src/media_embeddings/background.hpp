#pragma once
// The background indexing of media embeddings. Not part of this build yet:
// starting it starts nothing.

namespace tavik::platform {
class AppHandle;
}

namespace tavik::media_embeddings::background {

inline void start(platform::AppHandle&) {}

}  // namespace tavik::media_embeddings::background
