#pragma once
// All-intra sources of graphs that render at random places decode on one
// thread. MLT opens every decoder with FFmpeg's frame threads, and a
// frame-threaded decoder hands its first picture out only once a packet per
// thread has gone in; every seek flushes it, so each uncached frame of an
// all-intra file decoded a frame per core to show one: on a 1080p H.264
// intra file that took longer than one thread decoding the frame alone, at
// six times the processor time. (MLT does not pass FFmpeg's thread type
// on, so slice threads cannot be asked for instead.) The pictures are
// FFmpeg's either way; only the threading changes. Long-GOP sources keep
// frame threads: a seek there decodes forward from the keyframe, which
// frame threads pipeline, and playback lanes play in order, which they
// pipeline too.

#include <filesystem>

#include "mlt_engine/diagnostics.hpp"

namespace tavik::mlt::timeline {
class CompiledTimeline;
}

namespace tavik::mlt_engine::session::intra_decode {

// How many of a file's first video packets must all be keyframes.
inline constexpr int kProbedPackets = 24;

// Whether the file's video stream starts with kProbedPackets keyframes (or
// is all keyframes, if shorter). False for a file libavformat cannot open,
// one without video and a still picture. Answers are kept per path while
// the file's size and modification time stay the same.
bool all_intra_video(const std::filesystem::path& path);

// The kinds whose graphs are asked for frames at random places rather than
// played in order.
bool renders_at_random(MltSessionKind kind);

// Gives the graph's (and its nested graphs') MLT avformat producers of
// all-intra files one decoding thread, before their decoders open.
void decode_intra_on_one_thread(mlt::timeline::CompiledTimeline& graph);

}  // namespace tavik::mlt_engine::session::intra_decode
