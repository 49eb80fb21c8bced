#include "effect_gl_context.hpp"

#include "effect_gl.hpp"

#include <framework/mlt.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl32.h>

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

struct tavik_gl_effect_context {
    std::shared_ptr<tavik::GlEffectContext> context;
};

namespace tavik {
namespace {

constexpr const char* kGlobalKey = "_tavik.gl_effect_context";

bool env_is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v != nullptr && std::strcmp(v, value) == 0;
}

bool software_asked() {
    const char* v = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

bool has_extension(const char* list, const char* name) {
    if (list == nullptr) {
        return false;
    }
    const size_t n = std::strlen(name);
    for (const char* p = std::strstr(list, name); p != nullptr; p = std::strstr(p + 1, name)) {
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) {
            return true;
        }
    }
    return false;
}

// A device with a DRM render node is a real GPU; Mesa's software device has
// none, and the surfaceless platform reaches llvmpipe just as well. When
// software rendering is asked for, the surfaceless platform is taken at once.
EGLDisplay pick_display() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_display == nullptr) {
        return EGL_NO_DISPLAY;
    }
    if (!software_asked() && has_extension(client, "EGL_EXT_platform_device")) {
        auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        auto query_string =
            reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
        EGLDeviceEXT devices[16];
        EGLint count = 0;
        if (query_devices != nullptr && query_string != nullptr && query_devices(16, devices, &count) == EGL_TRUE) {
            for (EGLint i = 0; i < count; ++i) {
                const char* extensions = query_string(devices[i], EGL_EXTENSIONS);
                if (!has_extension(extensions, "EGL_EXT_device_drm_render_node") ||
                    query_string(devices[i], EGL_DRM_RENDER_NODE_FILE_EXT) == nullptr) {
                    continue;
                }
                EGLDisplay display = get_display(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
                if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE) {
                    return display;
                }
            }
        }
    }
    if (!has_extension(client, "EGL_MESA_platform_surfaceless")) {
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
        return EGL_NO_DISPLAY;
    }
    return display;
}

// An OpenGL ES 3.2 context without a surface, and a second one in its share
// group for the compilations.
bool open_default(void** display_out, void** context_out, void** prewarm_out) {
    EGLDisplay display = pick_display();
    if (display == EGL_NO_DISPLAY) {
        return false;
    }
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!has_extension(extensions, "EGL_KHR_surfaceless_context") ||
        !has_extension(extensions, "EGL_KHR_no_config_context") || eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) {
        return false;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        return false;
    }
    EGLContext prewarm = eglCreateContext(display, EGL_NO_CONFIG_KHR, context, attributes);
    if (prewarm == EGL_NO_CONTEXT) {
        eglDestroyContext(display, context);
        return false;
    }
    *display_out = display;
    *context_out = context;
    *prewarm_out = prewarm;
    return true;
}

bool kernel_defined(std::string_view source, const std::string& kernel) {
    const std::string marker = "#ifdef TAVIK_KERNEL_" + kernel + "\n";
    return source.find(marker) != std::string_view::npos;
}

std::string shader_log(GLuint object, bool program) {
    GLint length = 0;
    if (program) {
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    } else {
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    }
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        if (program) {
            glGetProgramInfoLog(object, length, nullptr, text.data());
        } else {
            glGetShaderInfoLog(object, length, nullptr, text.data());
        }
    }
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

void close_factory_context(void* data) {
    auto* handle = static_cast<tavik_gl_effect_context*>(data);
    if (handle->context) {
        handle->context->shutdown();
    }
    delete handle;
}

} // namespace

uint32_t gl_pixel_format_bytes(GlPixelFormat format) {
    switch (format) {
    case GlPixelFormat::r8ui:
        return 1;
    case GlPixelFormat::r16ui:
        return 2;
    case GlPixelFormat::r32ui:
    case GlPixelFormat::r32f:
    case GlPixelFormat::rgba8ui:
        return 4;
    case GlPixelFormat::rgba16ui:
    case GlPixelFormat::rgba16f:
    case GlPixelFormat::rgba16unorm:
        return 8;
    case GlPixelFormat::rgba32ui:
    case GlPixelFormat::rgba32f:
        return 16;
    }
    return 0;
}

std::string gl_effect_pipeline_key(std::string_view library, std::string_view kernel) {
    std::string key(library);
    key += '/';
    key += kernel;
    return key;
}

GlEffectContext::GlEffectContext(GlEffectContextOptions options) : options_(std::move(options)) {}

GlEffectContext::~GlEffectContext() { shutdown(); }

bool GlEffectContext::open_locked() {
    void* display = nullptr;
    void* context = nullptr;
    void* prewarm = nullptr;
    const bool opened = options_.open ? options_.open(&display, &context, &prewarm)
                                      : open_default(&display, &context, &prewarm);
    if (!opened) {
        return false;
    }
    display_ = display;
    context_ = context;
    prewarm_context_ = prewarm;
    make_current_locked();
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    renderer_ = renderer != nullptr ? renderer : "";
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    GLint extension_count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &extension_count);
    for (GLint i = 0; i < extension_count; ++i) {
        const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (name != nullptr && std::strcmp(name, "GL_EXT_disjoint_timer_query") == 0) {
            has_timer_query_ = true;
        }
    }
    GLint alignment = 0;
    glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &alignment);
    if (alignment > 0) {
        parameter_alignment_ = static_cast<uint32_t>(alignment);
    }
    glGenBuffers(1, &parameter_buffer_);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, parameter_buffer_);
    glBufferData(GL_SHADER_STORAGE_BUFFER, kGlParameterRingBytes, nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    const bool usable = version != nullptr && std::strncmp(version, "OpenGL ES", 9) == 0 &&
                        (major > 3 || (major == 3 && minor >= 2)) && glGetError() == GL_NO_ERROR;
    release_current_locked();
    if (!usable) {
        destroy_gl_objects_locked();
        return false;
    }
    prewarm_thread_ = std::thread([this] { prewarm_thread_main(); });
    return true;
}

void GlEffectContext::make_current_locked() {
    eglBindAPI(EGL_OPENGL_ES_API);
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
}

void GlEffectContext::release_current_locked() {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void GlEffectContext::prewarm(const std::string& library, std::string_view source,
                              const std::vector<std::string>& kernels, bool wait) {
    if (library.empty() || source.empty() || kernels.empty()) {
        return;
    }
    int state_now = 0;
    {
        std::lock_guard guard(lock_);
        if (state() == not_started) {
            state_.store(open_locked() ? ready : unavailable, std::memory_order_release);
            if (state() == ready) {
                // Downloads need the copy kernels: they come with the first library.
                const std::vector<std::string> transfer = gl_transfer_kernels();
                prewarmed_.insert(kGlTransferLibrary);
                ++pending_prewarms_;
                prewarm_queue_.push_back({kGlTransferLibrary, std::string(gl_shader_library_text()),
                                          {transfer.begin(), transfer.end()}});
                state_.store(preparing, std::memory_order_release);
                prewarm_queued_.notify_one();
            }
        }
        const int s = state();
        if ((s == preparing || s == ready) && prewarmed_.insert(library).second) {
            ++pending_prewarms_;
            prewarm_queue_.push_back({library, std::string(source), kernels});
            state_.store(preparing, std::memory_order_release);
            prewarm_queued_.notify_one();
        }
        state_now = state();
    }
    if (wait && (state_now == preparing || state_now == ready)) {
        wait_prewarms();
    }
}

void GlEffectContext::wait_prewarms() {
    std::unique_lock guard(lock_);
    prewarm_done_.wait(guard, [this] { return pending_prewarms_ == 0; });
}

void GlEffectContext::prewarm_thread_main() {
    // Compilation must never take time from render threads.
    sched_param idle{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    eglBindAPI(EGL_OPENGL_ES_API);
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, prewarm_context_);
    for (;;) {
        PrewarmJob job;
        {
            std::unique_lock guard(lock_);
            prewarm_queued_.wait(guard, [this] { return prewarm_stop_ || !prewarm_queue_.empty(); });
            if (prewarm_queue_.empty()) {
                break;
            }
            job = std::move(prewarm_queue_.front());
            prewarm_queue_.pop_front();
        }
        if (options_.before_compile) {
            options_.before_compile(job.library);
        }
        compile_library(job);
    }
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglReleaseThread();
}

void GlEffectContext::compile_library(const PrewarmJob& job) {
    std::lock_guard guard(lock_);
    if (state() == preparing) {
        ++library_compilations_;
        for (const std::string& kernel : job.kernels) {
            prepare_program_locked(job.library, job.source, kernel);
        }
        // The main context sees the programs once their linking has ended.
        glFinish();
    }
    if (--pending_prewarms_ == 0) {
        if (state() == preparing) {
            state_.store(ready, std::memory_order_release);
        }
        prewarm_done_.notify_all();
    }
}

void GlEffectContext::prepare_program_locked(const std::string& library, const std::string& source,
                                             const std::string& kernel) {
    const std::string key = gl_effect_pipeline_key(library, kernel);
    if (programs_.contains(key)) {
        return;
    }
    if (!kernel_defined(source, kernel)) {
        report_failure_locked(key, "Kernel missing from shader library");
        return;
    }
    const std::string head = "#version 320 es\n#define TAVIK_KERNEL_" + kernel + "\n";
    const char* texts[] = {head.c_str(), source.data()};
    const GLint lengths[] = {static_cast<GLint>(head.size()), static_cast<GLint>(source.size())};
    GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    glShaderSource(shader, 2, texts, lengths);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        const std::string log = shader_log(shader, false);
        glDeleteShader(shader);
        report_failure_locked(key, log.empty() ? "Shader library compilation failed" : log);
        return;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    glDeleteShader(shader);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    ++program_links_;
    if (ok != GL_TRUE) {
        const std::string log = shader_log(program, true);
        glDeleteProgram(program);
        report_failure_locked(key, log.empty() ? "Compute pipeline creation failed" : log);
        return;
    }
    GLint size[3] = {8, 8, 1};
    glGetProgramiv(program, GL_COMPUTE_WORK_GROUP_SIZE, size);
    programs_[key] = Program{program, static_cast<uint32_t>(size[0]), static_cast<uint32_t>(size[1])};
}

void GlEffectContext::report_failure(const std::string& key, const std::string& message) {
    std::lock_guard guard(lock_);
    report_failure_locked(key, message);
}

void GlEffectContext::report_failure_locked(const std::string& key, const std::string& message) {
    if (reported_.insert(key).second) {
        std::fprintf(stderr, "[tavik GL effect] %s: %s\n", key.c_str(), message.c_str());
    }
}

int GlEffectContext::library_compilations() const {
    std::lock_guard guard(lock_);
    return library_compilations_;
}

int GlEffectContext::program_links() const {
    std::lock_guard guard(lock_);
    return program_links_;
}

size_t GlEffectContext::pool_entries() const {
    std::lock_guard guard(lock_);
    return pool_.size();
}

uint64_t GlEffectContext::pool_bytes() const {
    std::lock_guard guard(lock_);
    return pool_bytes_;
}

bool GlEffectContext::has_timer_query() const {
    std::lock_guard guard(lock_);
    return has_timer_query_;
}

std::string GlEffectContext::renderer() const {
    std::lock_guard guard(lock_);
    return renderer_;
}

uint64_t GlEffectContext::signalled_value_locked() {
    while (!fences_.empty()) {
        const GLenum status = glClientWaitSync(static_cast<GLsync>(fences_.front().sync), 0, 0);
        if (status == GL_TIMEOUT_EXPIRED) {
            break;
        }
        // GL_WAIT_FAILED only comes from a sync that is not one: nothing is
        // left to wait for.
        signalled_value_ = fences_.front().value;
        glDeleteSync(static_cast<GLsync>(fences_.front().sync));
        fences_.pop_front();
    }
    return signalled_value_;
}

void GlEffectContext::destroy_gl_objects_locked() {
    if (display_ == nullptr) {
        return;
    }
    make_current_locked();
    glFinish();
    for (const Fence& fence : fences_) {
        glDeleteSync(static_cast<GLsync>(fence.sync));
    }
    signalled_value_ = last_value_;
    fences_.clear();
    for (GlEffectTexture& entry : pool_) {
        glDeleteTextures(1, &entry.texture);
        if (entry.buffer != 0) {
            glDeleteBuffers(1, &entry.buffer);
        }
    }
    pool_.clear();
    pool_bytes_ = 0;
    for (auto& [key, program] : programs_) {
        glDeleteProgram(program.id);
    }
    programs_.clear();
    if (parameter_buffer_ != 0) {
        glDeleteBuffers(1, &parameter_buffer_);
        parameter_buffer_ = 0;
    }
    release_current_locked();
    eglDestroyContext(display_, prewarm_context_);
    eglDestroyContext(display_, context_);
    // The display stays initialised: EGL displays are shared by the whole
    // process, and the preview monitors may use the same one.
    display_ = nullptr;
    context_ = nullptr;
    prewarm_context_ = nullptr;
}

void GlEffectContext::shutdown() {
    {
        std::lock_guard guard(lock_);
        if (state() == shut_down) {
            return;
        }
        state_.store(shutting_down, std::memory_order_release);
        prewarm_stop_ = true;
        prewarm_queued_.notify_all();
    }
    if (prewarm_thread_.joinable()) {
        prewarm_thread_.join();
    }
    std::lock_guard guard(lock_);
    destroy_gl_objects_locked();
    state_.store(shut_down, std::memory_order_release);
}

std::shared_ptr<GlEffectContext> gl_effect_context_ref(const tavik_gl_effect_context* handle) {
    return handle != nullptr ? handle->context : nullptr;
}

tavik_gl_effect_context* gl_effect_context_handle(std::shared_ptr<GlEffectContext> context) {
    return new tavik_gl_effect_context{std::move(context)};
}

void prewarm_gl_effect(const tavik_gl_effect_context* handle, const std::string& library, std::string_view source,
                       const std::vector<std::string>& kernels, bool wait) {
    if (auto context = gl_effect_context_ref(handle)) {
        context->prewarm(library, source, kernels, wait);
    }
}

} // namespace tavik

extern "C" {

int tavik_gl_effect_context_register(void) {
    mlt_properties global = mlt_global_properties();
    if (global == nullptr) {
        return 1;
    }
    if (mlt_properties_get_data(global, tavik::kGlobalKey, nullptr) != nullptr) {
        return 0;
    }
    tavik::GlEffectContextOptions options;
    options.diagnostics = tavik::env_is("TAVIK_EFFECT_GPU_DIAG", "1");
    options.composite_gpu_disabled = tavik::env_is("TAVIK_COMPOSITE_GPU", "0");
    auto* handle = new tavik_gl_effect_context{std::make_shared<tavik::GlEffectContext>(std::move(options))};
    if (mlt_properties_set_data(global, tavik::kGlobalKey, handle, 0, tavik::close_factory_context, nullptr) != 0) {
        // Nothing was stored: the handle is still ours.
        tavik::close_factory_context(handle);
        return 1;
    }
    return 0;
}

tavik_gl_effect_context* tavik_gl_effect_context_acquire(void) {
    mlt_properties global = mlt_global_properties();
    if (global == nullptr) {
        return nullptr;
    }
    auto* registered =
        static_cast<tavik_gl_effect_context*>(mlt_properties_get_data(global, tavik::kGlobalKey, nullptr));
    if (registered == nullptr || !registered->context) {
        return nullptr;
    }
    return new tavik_gl_effect_context{registered->context};
}

void tavik_gl_effect_context_release(tavik_gl_effect_context* handle) { delete handle; }

} // extern "C"
