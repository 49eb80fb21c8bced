// The codecs of "media/import_folder_failure.hpp", compiled once for the whole program.

#include "media/import_folder_failure.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::media::ImportFolderFailure);
