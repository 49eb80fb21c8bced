// The codecs of "edit/speech_segments.hpp", compiled once for the whole program.

#include "edit/speech_segments.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::speech_segments::SpeechSegment);
