#include "commands/video_card.hpp"

#include <sys/stat.h>

#include "persistence/media/media_identity.hpp"
#include "generation/v2v_mlt.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "mlt_engine/session/media_worker_error.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "runtime/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/exception_text.hpp"

namespace tavik::commands::video_card {

namespace ms = mlt_engine::session;

namespace {

// The card mode of the v2v frame size: fitted into a square box.
constexpr std::uint32_t kCardMode = 1;

TavikError failed(const std::string& text) { return TavikError::internal("MLT video card frame failed: " + text); }

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

runtime::Task<ipc::Answer> video_card_frame_call(const ipc::IpcCall& call) {
    auto runtime = ipc::state_arg<mlt::MltRuntime>(call, "mltRuntime");
    if (!runtime) co_return ipc::message_failure(runtime.error().message);
    auto cards = ipc::state_arg<ms::MltCardFrameSession>(call, "cards");
    if (!cards) co_return ipc::message_failure(cards.error().message);
    auto path = ipc::json_arg<std::string>(call, "sourcePath");
    if (!path) co_return ipc::message_failure(path.error().message);
    auto time_secs = ipc::json_arg<double>(call, "timeSecs");
    if (!time_secs) co_return ipc::message_failure(time_secs.error().message);
    auto width = ipc::json_arg<std::uint32_t>(call, "width");
    if (!width) co_return ipc::message_failure(width.error().message);

    auto render = [runtime = *runtime, client = (*cards)->client(), path = *path, width = *width,
                   time_secs = *time_secs]() -> Result<std::vector<std::uint8_t>> {
        try {
            auto frame = card_frame(*runtime, client, path, width, time_secs);
            if (!frame) return std::unexpected(std::move(frame.error()));
            return packed_rgba(*frame);
        } catch (...) {
            return std::unexpected(TavikError::internal(
                "video card worker failed: " + utils::exception_text(std::current_exception(), "unknown failure")));
        }
    };
    auto rendering = runtime::spawn_blocking(std::move(render));
    auto body = co_await std::move(rendering);
    if (!body) co_return ipc::error_failure(body.error());
    co_return ipc::bytes_answer(std::move(*body));
}

}  // namespace

TavikError card_failed(const ms::MediaWorkerError& error) {
    if (error.is<ms::media_worker_error::InvalidTime>()) return TavikError::edit_rejected(error.message());
    return failed(error.message());
}

Result<mlt::timeline::BgraFrame> card_frame(const mlt::MltRuntime& runtime, const ms::MltCardFrameClient& client,
                                            const std::string& source_path, std::uint32_t width, double time_secs) {
    // The page names the file: a pipe or a device would hang the card
    // worker's open, so only regular files are opened.
    struct stat st{};
    if (::stat(source_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(failed(source_path + " is not a regular file"));
    }
    auto open = client.open_media(source_path);
    if (!open) return std::unexpected(card_failed(open.error()));
    types::MediaItem item;
    if (*open) {
        item = std::move(**open);
    } else {
        auto built = v2v_mlt::build_media_item(runtime, source_path);
        if (!built) return std::unexpected(std::move(built.error()));
        item = std::move(*built);
        item.id = project::stable_media_id(source_path);
        if (auto opened = client.open(item); !opened) return std::unexpected(card_failed(opened.error()));
    }
    auto size = v2v_mlt::v2v_frame_dimensions(item, kCardMode, width, time_secs);
    if (!size) return std::unexpected(std::move(size.error()));
    const ms::FrameSize frame_size{size->first, size->second};
    auto frame = client.render(source_path, time_secs, frame_size);
    if (!frame && frame.error().is<ms::media_worker_error::SourceNotOpen>()) {
        // Closed or evicted since it was opened: once more.
        if (auto reopened = client.open(item); !reopened) return std::unexpected(card_failed(reopened.error()));
        frame = client.render(source_path, time_secs, frame_size);
    }
    if (!frame) return std::unexpected(card_failed(frame.error()));
    return std::move(*frame);
}

Result<std::vector<std::uint8_t>> packed_rgba(const mlt::timeline::BgraFrame& frame) {
    const std::size_t row = std::size_t{frame.width} * 4;
    const std::size_t stride = static_cast<std::size_t>(frame.stride);
    const auto bytes = frame.bytes.bytes();
    if (stride < row || (frame.height > 0 && (frame.height - 1) * stride + row > bytes.size())) {
        return std::unexpected(TavikError::internal("MLT video card frame failed: the frame's rows do not fit its bytes"));
    }
    std::vector<std::uint8_t> out;
    out.reserve(8 + row * frame.height);
    put_u32(out, frame.width);
    put_u32(out, frame.height);
    for (std::size_t y = 0; y < frame.height; ++y) {
        const std::uint8_t* in = bytes.data() + y * stride;
        for (std::size_t x = 0; x < row; x += 4) {
            out.push_back(in[x + 2]);
            out.push_back(in[x + 1]);
            out.push_back(in[x]);
            out.push_back(in[x + 3]);
        }
    }
    return out;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "video_card_frame", &video_card_frame_call);
}

}  // namespace tavik::commands::video_card
