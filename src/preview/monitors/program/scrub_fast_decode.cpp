// Decoding for the exact path: one decode on a decoder's lock, the index
// probe that runs beside the first decode, the frame conversion and the
// placeholder the scopes read.

#include <asio/post.hpp>
#include <cmath>
#include <utility>

#include "preview/monitors/program/scrub_fast.hpp"
#include "mlt_engine/frame/presented.hpp"
#include "mlt_engine/thumbnail_timestamps_index.hpp"
#include "runtime/oneshot.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::scrub_fast {

// ---- the index probe ---------------------------------------------------------

struct IndexProbe::State {
    explicit State(runtime::OneShotReceiver<IndexHandle> r) : receiver(std::move(r)) {}
    runtime::OneShotReceiver<IndexHandle> receiver;
};

runtime::Task<IndexHandle> IndexProbe::result() {
    auto state = state_;
    std::optional<IndexHandle> got = co_await state->receiver.receive();
    co_return got ? *got : IndexHandle{};
}

IndexProbe start_index_probe_with(std::function<IndexHandle(const std::string& path, const CancelFlag& cancel)> probe,
                                  const DecodeRequest& request, CancelFlag cancel) {
    auto [sender, receiver] = runtime::oneshot<IndexHandle>();
    // Posted now rather than awaited later, so the probe runs while the
    // first exact decode runs.
    asio::post(runtime::blocking_pool(),
               [sender = std::move(sender), probe = std::move(probe), path = request.path, cancel = std::move(cancel)] {
                   sender.send(probe ? probe(path, cancel) : IndexHandle{});
               });
    return IndexProbe(std::make_shared<IndexProbe::State>(std::move(receiver)));
}

IndexHandle probe_index_blocking(const std::shared_ptr<const mlt::MltRuntime>& scanner, const std::string& path,
                                 const CancelFlag& cancel) {
    auto& indexes = mlt_engine::ProbeScheduler::process();
    if (IndexHandle known = indexes.cached(path)) return known;
    return indexes.await_index(scanner, path, 1, mlt_engine::ScanBudget::Program,
                               [cancel] { return cancel && cancel->load(std::memory_order_acquire); });
}

// ---- one decode ----------------------------------------------------------------

std::expected<tavik::preview::DecodedFrame, std::string> decode_blocking(tavik::preview::AvDecoder& decoder,
                                                                        const DecodeRequest& request,
                                                                        const CancelFlag& cancel) {
    if (cancel && cancel->load(std::memory_order_acquire)) {
        return std::unexpected(std::string("superseded while waiting for the decoder"));
    }
    decoder.set_display_space(request.display_color_space);
    const double frame_duration = valid_rate(request.frame_rate) ? 1.0 / request.frame_rate : 1.0 / decoder.fps();
    auto decoded = decoder.decode_frame_inner(request.path, request.decode_time, frame_duration);
    if (!decoded) return std::unexpected(decoded.error().to_string());
    return std::move(*decoded);
}

runtime::Task<std::expected<tavik::preview::DecodedFrame, std::string>> decode_on(state::app::SharedAvDecoder decoder,
                                                                                 DecodeRequest request,
                                                                                 CancelFlag cancel) {
    // The decoder's lock is held for the whole decode, so decodes on one
    // decoder never overlap; a request superseded meanwhile gives up as
    // soon as it gets the lock.
    auto work = [decoder = std::move(decoder), request = std::move(request), cancel = std::move(cancel)]()
        -> std::expected<tavik::preview::DecodedFrame, std::string> {
        if (!decoder) return std::unexpected(std::string("Program scrub decoder missing"));
        auto held = decoder->lock();
        return decode_blocking(*held, request, cancel);
    };
    auto task = runtime::spawn_blocking(std::move(work));
    co_return co_await std::move(task);
}

// ---- conversion and publication --------------------------------------------------

mlt::timeline::BgraFrame bgra_from_decoded(tavik::preview::DecodedFrame decoded, const DecodeRequest& request) {
    mlt::timeline::BgraFrame frame;
    frame.bytes.buffer() = std::move(decoded.pixels);
    frame.width = decoded.width;
    frame.height = decoded.height;
    frame.stride = static_cast<std::uint64_t>(decoded.width) * 4;
    frame.sample_aspect = 1.0;
    if (valid_rate(request.frame_rate)) {
        const double number = std::round(request.frame_rate * request.source_time);
        frame.frame = !(number > 0) ? 0 : number >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(number);
    }
    frame.display_color_space = static_cast<mlt::timeline::DisplayColorSpace>(request.display_color_space);
    return frame;
}

void publish_placeholder(const PlaceholderKey& key, const DecodeRequest& request, SharedBgraFrame frame) {
    // With effects the monitor shows something other than the decoded
    // picture, and the scopes must not read the plain one.
    if (request.has_effect_stack != 0) return;
    mlt_frame::presented::publish_presented_program_frame({mlt_frame::presented::PresentedPicture{std::move(frame)},
                                                           key.sequence_id, key.sequence_revision,
                                                           key.surface_generation, key.time, 0});
}

}  // namespace tavik::commands::metal_preview::program::scrub_fast
