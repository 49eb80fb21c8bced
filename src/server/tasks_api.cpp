// The codecs of "server/tasks_api.hpp", compiled once for the whole program.

#include "server/tasks_api.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::server::tasks::TaskCreateBody);
