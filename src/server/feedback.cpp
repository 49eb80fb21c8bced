// The codecs of "server/feedback.hpp", compiled once for the whole program.

#include "server/feedback.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::server::FeedbackInput);
