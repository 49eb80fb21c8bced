// One unit of GPU work on the GL effect context: admitted under the
// context's lock for its whole life, it lends pooled textures, uploads CPU
// pixels, dispatches compute kernels, reads results back, and commits
// without waiting when a presenter takes the result on.
#pragma once

#include "effect_gl_context.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavik {

struct GlEffectTextureRequest {
    uint32_t width = 0;
    uint32_t height = 0;
    GlPixelFormat format = GlPixelFormat::rgba16ui;
    int storage = 0; // 0 GPU only, lent per frame; 1 CPU-visible through a buffer
};

// What `commit` hands on: the context's commit counter reaches `value` once
// the GPU has finished the committed work.
struct GlCommitToken {
    GlEffectContext* context = nullptr;
    uint64_t value = 0;
    bool valid = false;
};

inline constexpr uint32_t kGlMaxParameterBytes = 4096;

// The copy kernels of the transfer library, one per accepted format.
std::vector<std::string> gl_transfer_kernels();

class GlEffectFrame {
  public:
    enum WorkState : int { nothing = 0, encoded = 1, waiting = 2, committed = 3, completed = 4, failed = 5 };

    explicit GlEffectFrame(const tavik_gl_effect_context* handle, std::optional<uint32_t> frame_number = {});
    explicit GlEffectFrame(std::shared_ptr<GlEffectContext> context, std::optional<uint32_t> frame_number = {});
    ~GlEffectFrame();
    GlEffectFrame(const GlEffectFrame&) = delete;
    GlEffectFrame& operator=(const GlEffectFrame&) = delete;

    bool admitted() const { return admitted_; }
    int work_state() const { return work_state_; }

    GlEffectTexture* texture(const GlEffectTextureRequest& request);
    size_t lease_mark() const { return leases_.size(); }
    void release_since(size_t mark, std::span<GlEffectTexture* const> keep);
    bool upload(GlEffectTexture* texture, const void* source, size_t source_row_bytes);
    bool download(GlEffectTexture* texture, void* destination, size_t destination_row_bytes);
    bool dispatch(const char* library, const char* kernel, std::span<GlEffectTexture* const> textures,
                  const void* parameters, size_t parameter_bytes, uint32_t width, uint32_t height,
                  uint32_t threadgroup_width = 0);
    // Copies texels between two textures of the same size and format.
    bool copy_texture(GlEffectTexture* source, GlEffectTexture* destination);
    // Hardware frames never reach this back end: there is nothing to view.
    GlEffectTexture* pixel_buffer_plane(void* pixel_buffer, int plane, GlPixelFormat format);
    // Makes this frame's GPU work wait for a commit of the same context.
    bool wait_for(GlEffectContext* event, uint64_t value);
    void keep(const void* key, GlEffectTexture* texture);
    GlEffectTexture* kept(const void* key) const;
    bool complete();
    GlCommitToken commit();

    // Whether the kernel's program is linked (an admitted frame only).
    bool has_kernel(const char* library, const char* kernel) const;

    uint32_t dispatches() const { return dispatches_; }
    size_t leased_bytes() const { return leased_bytes_; }
    size_t peak_bytes() const { return peak_bytes_; }

  private:
    bool usable() const;
    bool finish();
    bool copy_to_buffer(GlEffectTexture* texture);
    void bind_parameters(const void* parameters, size_t length);
    std::string dispatch_timing();
    void lend(GlEffectTexture* entry);
    void add_ms(double& total, std::chrono::steady_clock::time_point since) const;

    std::shared_ptr<GlEffectContext> context_;
    std::unique_lock<std::mutex> lock_;
    int work_state_ = nothing;
    bool has_commands_ = false;
    bool admitted_ = false;
    bool timing_ = false;
    std::optional<uint32_t> frame_number_;
    std::chrono::steady_clock::time_point start_;
    std::string last_library_;
    std::string last_kernel_;
    std::unordered_map<const void*, GlEffectTexture*> kept_;
    std::vector<GlEffectTexture*> leases_;
    size_t leased_bytes_ = 0;
    size_t peak_bytes_ = 0;
    std::vector<std::string> sampled_;
    std::vector<unsigned> queries_;
    uint32_t dispatches_ = 0;
    uint32_t completion_waits_ = 0;
    double lock_ms_ = 0;
    double texture_ms_ = 0;
    double upload_ms_ = 0;
    double encode_ms_ = 0;
    double fence_ms_ = 0;
    double download_ms_ = 0;
    double gpu_start_ = 0;
    double gpu_end_ = 0;
};

// Frees pool entries not in use, oldest first, until `bytes` more fit in the
// budget; whether they now fit (nothing is added).
bool reserve_gl_pool_space(GlEffectContext& context, uint64_t bytes);

} // namespace tavik
