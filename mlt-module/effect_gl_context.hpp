// The process's GL effect context: one EGL display and OpenGL ES 3.2
// context, the commit counter with its fences that orders CPU reuse of GPU
// memory, the compiled kernel programs, and the pool of textures. Module
// registration parks it in MLT's global properties; GPU frames hold its lock
// for their whole life, so the module's GPU work runs one frame at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern "C" {

struct tavik_gl_effect_context;

// 0 on success or when a context is already registered; 1 when MLT has no
// global properties or storing the context fails.
int tavik_gl_effect_context_register(void);
// A new handle to the registered context, or null.
tavik_gl_effect_context* tavik_gl_effect_context_acquire(void);
void tavik_gl_effect_context_release(tavik_gl_effect_context* handle);

} // extern "C"

namespace tavik {

class GlEffectContext;

// The pixel formats GL frames accept. RGBA16Unorm pictures are held as
// RGBA16UI texels (the same 16-bit codes).
enum class GlPixelFormat : int {
    r8ui,
    r16ui,
    r32ui,
    r32f,
    rgba8ui,
    rgba16ui,
    rgba16f,
    rgba32ui,
    rgba32f,
    rgba16unorm,
};

// Bytes per texel, 0 for a value outside the accepted formats.
uint32_t gl_pixel_format_bytes(GlPixelFormat format);

// A texture of the pool. Storage 0 lives only on the GPU and is lent per
// frame; storage 1 has a buffer the CPU writes (pixel unpack) and reads
// (shader storage, filled by a copy kernel).
struct GlEffectTexture {
    unsigned texture = 0;
    unsigned buffer = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    GlPixelFormat format = GlPixelFormat::rgba16ui;
    int storage = 0;
    uint32_t row_bytes = 0; // of the buffer (storage 1)
    uint64_t size = 0;
    bool in_use = false;
    uint64_t release_value = 0;
};

inline constexpr uint64_t kGlTexturePoolBudget = uint64_t{1} << 30;
inline constexpr uint32_t kGlMaxTextureSide = 16384;
// The buffer that dispatches' parameter bytes are written into in turn.
inline constexpr uint32_t kGlParameterRingBytes = 256 * 1024;

// The pipeline key of a kernel: library, "/", kernel.
std::string gl_effect_pipeline_key(std::string_view library, std::string_view kernel);

// The library that the context's frames use for downloads; queued with the
// first prewarm of any library.
inline constexpr const char* kGlTransferLibrary = "tavik.transfer";

struct GlEffectContextOptions {
    bool diagnostics = false;
    bool composite_gpu_disabled = false;
    // Opens the display and both contexts; false leaves the context
    // unavailable. Null picks the platform as the module does.
    std::function<bool(void** display, void** context, void** prewarm_context)> open;
    // Runs on the prewarm thread before each library's compilation, without
    // the lock (lets a caller hold compilation back).
    std::function<void(const std::string& library)> before_compile;
};

class GlEffectContext {
  public:
    enum State : int { not_started = 0, preparing = 1, ready = 2, unavailable = 3, shutting_down = 4, shut_down = 5 };

    struct Program {
        unsigned id = 0;
        uint32_t local_x = 8;
        uint32_t local_y = 8;
    };

    explicit GlEffectContext(GlEffectContextOptions options);
    ~GlEffectContext();
    GlEffectContext(const GlEffectContext&) = delete;
    GlEffectContext& operator=(const GlEffectContext&) = delete;

    bool diagnostics() const { return options_.diagnostics; }
    bool composite_gpu_disabled() const { return options_.composite_gpu_disabled; }
    int state() const { return state_.load(std::memory_order_acquire); }

    // Starts (and with `wait`, waits for) the compilation of a library's
    // kernels on the background thread.
    void prewarm(const std::string& library, std::string_view source, const std::vector<std::string>& kernels,
                 bool wait);
    // Waits for every queued compilation.
    void wait_prewarms();
    // Prints a failure once per key.
    void report_failure(const std::string& key, const std::string& message);
    void shutdown();

    // How many libraries have been compiled, and how many kernel programs
    // were linked, over the context's life.
    int library_compilations() const;
    int program_links() const;
    // Whether the GPU has the timer query; known once ready.
    bool has_timer_query() const;
    // Textures the pool holds (in use or not) and their bytes.
    size_t pool_entries() const;
    uint64_t pool_bytes() const;
    std::string renderer() const;

  private:
    friend class GlEffectFrame;
    friend bool reserve_gl_pool_space(GlEffectContext& context, uint64_t bytes);

    struct Fence {
        uint64_t value;
        void* sync;
    };
    struct PrewarmJob {
        std::string library;
        std::string source;
        std::vector<std::string> kernels;
    };

    bool open_locked();
    void prewarm_thread_main();
    void compile_library(const PrewarmJob& job);
    void report_failure_locked(const std::string& key, const std::string& message);
    void prepare_program_locked(const std::string& library, const std::string& source, const std::string& kernel);
    // Needs the main context current (an admitted frame or shutdown).
    uint64_t signalled_value_locked();
    void make_current_locked();
    void release_current_locked();
    void destroy_gl_objects_locked();

    GlEffectContextOptions options_;
    mutable std::mutex lock_;
    std::atomic<int> state_{not_started};
    int pending_prewarms_ = 0;
    std::condition_variable prewarm_done_;
    std::condition_variable prewarm_queued_;
    std::deque<PrewarmJob> prewarm_queue_;
    std::thread prewarm_thread_;
    bool prewarm_stop_ = false;

    void* display_ = nullptr;
    void* context_ = nullptr;
    void* prewarm_context_ = nullptr;
    bool has_timer_query_ = false;
    std::string renderer_;

    uint64_t last_value_ = 0;
    uint64_t signalled_value_ = 0;
    std::deque<Fence> fences_;

    std::map<std::string, Program, std::less<>> programs_;
    std::set<std::string, std::less<>> prewarmed_;
    std::set<std::string, std::less<>> reported_;
    int library_compilations_ = 0;
    int program_links_ = 0;

    std::list<GlEffectTexture> pool_;
    uint64_t pool_bytes_ = 0;

    unsigned parameter_buffer_ = 0;
    uint32_t parameter_offset_ = 0;
    uint32_t parameter_alignment_ = 256;
};

// A shared reference to the context behind a handle (empty for null).
std::shared_ptr<GlEffectContext> gl_effect_context_ref(const tavik_gl_effect_context* handle);
void prewarm_gl_effect(const tavik_gl_effect_context* handle, const std::string& library, std::string_view source,
                       const std::vector<std::string>& kernels, bool wait);

// The module's whole shader text (one library text; a kernel is chosen by
// defining TAVIK_KERNEL_<name>).
std::string_view gl_shader_library_text();
// A handle that shares an existing context (for callers that make their own).
tavik_gl_effect_context* gl_effect_context_handle(std::shared_ptr<GlEffectContext> context);

} // namespace tavik
