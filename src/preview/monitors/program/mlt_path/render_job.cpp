#include "preview/monitors/program/mlt_path/render_job.hpp"

#include <chrono>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>

#include "mlt_engine/session/frame_session.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {

namespace {

namespace ms = mlt_engine::session;
using mlt::timeline::BgraFrame;

// What the render worker did with the frame it was handed.
struct SlotWrite {
    bool written = false;
    preview::DisplayColorSpace color_space = preview::DisplayColorSpace::Rec709;
    // A copy of the frame when the slot could not take it.
    std::shared_ptr<BgraFrame> kept;
};

std::shared_ptr<BgraFrame> copy_of(const BgraFrame& frame) {
    auto copy = std::make_shared<BgraFrame>();
    copy->bytes.buffer().assign(frame.bytes.bytes().begin(), frame.bytes.bytes().end());
    copy->sample_aspect = frame.sample_aspect;
    copy->stride = frame.stride;
    copy->frame = frame.frame;
    copy->width = frame.width;
    copy->height = frame.height;
    copy->display_color_space = frame.display_color_space;
    return copy;
}

// The software slot is written on the render worker as the frame comes,
// once the monitor has finished reading what the slot held before.
preview::GpuPresentTarget slot_target(const preview::GpuPresentLease& lease, std::shared_ptr<SlotWrite> write) {
    auto surface = std::make_shared<const preview::GpuPresentTarget::Surface>(
        [texture = lease.texture(), done = lease.event(), wait_value = lease.wait_value,
         write = std::move(write)](const BgraFrame& rendered) {
            write->color_space = static_cast<preview::DisplayColorSpace>(rendered.display_color_space);
            const std::span<const std::uint8_t> source = rendered.bytes.bytes();
            const std::size_t row = std::size_t{rendered.width} * 4;
            const std::size_t stride = rendered.stride != 0 ? rendered.stride : row;
            const bool fits = texture && rendered.width == texture->width && rendered.height == texture->height &&
                              (rendered.height == 0 || ((rendered.height - 1) * stride) + row <= source.size());
            const bool free =
                fits && (!done || done->wait_until(wait_value,
                                                   std::chrono::steady_clock::now() + preview::kRenderFenceTimeout));
            if (!free) {
                write->kept = copy_of(rendered);
                return;
            }
            for (std::uint32_t y = 0; y < rendered.height; ++y) {
                std::memcpy(texture->bgra.data() + (y * row), source.data() + (y * stride), row);
            }
            write->written = true;
        });
    return {std::move(surface), lease.width, lease.height};
}

RenderOutcome cpu_render(const ms::MltFrameSessionManager& frames, const RenderJob& job) {
    const ms::GraphOptions options(job.options);
    ms::SessionResult<BgraFrame> rendered = std::unexpected(ms::MltSessionError::worker_stopped());
    switch (job.lane) {
        case ScrubGraphLane::Motion:
            rendered = frames.render_motion_preview_frame_at_seconds_cancellable(
                job.graph_id, job.revision, job.size.width, job.size.height, job.cancel, options, job.time);
            break;
        case ScrubGraphLane::SharedPlayback:
            rendered = frames.render_shared_playback_frame_at_seconds_cancellable(
                job.graph_id, job.revision, job.size.width, job.size.height, job.cancel, options, job.time);
            break;
        case ScrubGraphLane::Preview:
        case ScrubGraphLane::Program:
            rendered = frames.render_preview_frame_at_seconds_cancellable(
                job.graph_id, job.revision, job.size.width, job.size.height, job.cancel, options, job.time);
            break;
    }
    if (!rendered) return std::move(rendered).error();
    return SharedBgraFrame(std::make_shared<const BgraFrame>(std::move(*rendered)));
}

RenderOutcome gpu_render(const ms::MltFrameSessionManager& frames, const RenderJob& job,
                         preview::GpuPresentLease lease) {
    const ms::GraphOptions options(job.options);
    auto write = std::make_shared<SlotWrite>();
    preview::GpuPresentTarget target = slot_target(lease, write);
    ms::SessionResult<preview::RenderedFrame> rendered = std::unexpected(ms::MltSessionError::worker_stopped());
    switch (job.lane) {
        case ScrubGraphLane::Motion:
            rendered = frames.render_motion_gpu_frame_at_seconds_cancellable(job.graph_id, job.revision,
                                                                             std::move(target), job.cancel, options,
                                                                             job.time);
            break;
        case ScrubGraphLane::SharedPlayback:
            rendered = frames.render_shared_playback_gpu_frame_at_seconds_cancellable(
                job.graph_id, job.revision, std::move(target), job.cancel, options, job.time);
            break;
        case ScrubGraphLane::Preview:
        case ScrubGraphLane::Program:
            rendered = frames.render_preview_gpu_frame_at_seconds_cancellable(job.graph_id, job.revision,
                                                                              std::move(target), job.cancel,
                                                                              options, job.time);
            break;
    }
    if (!rendered) return std::move(rendered).error();
    if (auto* cpu = std::get_if<BgraFrame>(&*rendered)) {
        return SharedBgraFrame(std::make_shared<const BgraFrame>(std::move(*cpu)));
    }
    const auto& resident = std::get<preview::GpuResidentFrame>(*rendered);
    if (!write->written) {
        if (write->kept) return SharedBgraFrame(std::move(write->kept));
        // The session answered a resident frame without handing it over.
        return ms::MltSessionError::busy();
    }
    // The renderer's event: the slot holds the frame once it reads 1.
    auto event = std::make_shared<preview::SoftwareEvent>();
    event->signal(1);
    preview::GpuSlotFrame slot;
    slot.time_value = resident.frame;
    slot.event = std::move(event);
    slot.signal_value = 1;
    slot.tick_id = resident.frame;
    slot.width = lease.width;
    slot.height = lease.height;
    slot.color_space = write->color_space;
    return GpuRendered{std::optional<preview::GpuPresentLease>(std::move(lease)), slot};
}

}  // namespace

RenderOutcome render_on_session(const ms::MltFrameSessionManager& frames, const RenderJob& job,
                                std::optional<preview::GpuPresentLease> lease) {
    if (!lease) return cpu_render(frames, job);
    return gpu_render(frames, job, std::move(*lease));
}

}  // namespace tavik::commands::metal_preview::program::mlt_path
