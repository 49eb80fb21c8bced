// The codecs of "server/tasks_codec.hpp", compiled once for the whole program.

#include "server/tasks_codec.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::server::UploadResponse);
TAVIK_JSON_INSTANTIATE(tavik::server::FileDownloadResponse);
