// The codecs of "server/task_records.hpp", compiled once for the whole program.

#include "server/task_records.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::server::TaskRecord);
TAVIK_JSON_INSTANTIATE(tavik::server::TaskProgressEvent);
TAVIK_JSON_INSTANTIATE(tavik::server::TaskDoneEvent);
TAVIK_JSON_INSTANTIATE(tavik::server::ActiveCountResponse);
