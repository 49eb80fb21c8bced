#pragma once
// How an export graph's sources decode. MLT opens each file for an editor
// that scrubs: a decoder with a frame thread per core and a cache of the
// last pictures it converted. An export reads its sources once, in order,
// with the encoder busy on every core, so neither pays for itself there:
// each frame thread keeps its own decoding state and reference pictures
// (about 10 MB a thread for 1080p H.264, two decoders at once across a
// dissolve), and the cache deep-copies every picture it is handed, in
// whatever format the graph asked for (RGBA across a dissolve).
// The pictures are the decoder's either way: FFmpeg's decoders give the
// same pictures on any number of threads, and a cache only saves decoding
// a frame again.
//
// An interlaced source keeps its cache: deinterlacing it for a progressive
// output asks the producer for the frames either side of each one, which a
// cache answers and a decoder answers only by seeking back.
//
//   auto compiled = tl::CompiledTimeline::compile_for_export(runtime, spec, lut);
//   if (compiled) decode_sources_for_export(*compiled);   // before the first frame

#include <filesystem>

namespace tavik::mlt::timeline {
class CompiledTimeline;
}

namespace tavik::mlt_engine::export_ {

// Frame threads of each source's decoder: 1080p H.264 decodes several times
// faster on four than any of the export encoders writes it on every core.
inline constexpr int kExportDecodeThreads = 4;

// Whether the file's video says its pictures are progressive. False for a
// file libavformat cannot open, one without video and one whose field order
// is unknown. Answers are kept per path while the file's size and
// modification time stay the same.
bool progressive_video(const std::filesystem::path& path);

// Gives the graph's (and its nested graphs') avformat producers
// kExportDecodeThreads decoding threads, unless the graph chose a count
// already, and switches off the image cache of those whose video is
// progressive. Their decoders open on the first frame, so this comes before
// it.
void decode_sources_for_export(mlt::timeline::CompiledTimeline& graph);

}  // namespace tavik::mlt_engine::export_
