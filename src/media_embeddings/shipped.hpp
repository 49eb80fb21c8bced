#pragma once
// The embedding worker's files, carried as text and written into the
// runtime folder before every start, so that the installed environment
// always matches what this build ships.

#include <string_view>

namespace tavik::media_embeddings::shipped {

std::string_view worker_script();          // worker.py
std::string_view worker_lock();            // worker.py.lock
std::string_view worker_speech_script();   // worker_speech.py
std::string_view worker_speech_manifest(); // worker_speech_manifest.json
std::string_view worker_speech_licenses(); // worker_speech_licenses.txt

}  // namespace tavik::media_embeddings::shipped
