#include "effect_gl.hpp"

#include <EGL/egl.h>
#include <GLES3/gl32.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tavik {
namespace {

constexpr size_t kMaxSampledDispatches = 256;

struct FormatInfo {
    GlPixelFormat format;
    GLenum internal;
    GLenum upload_format;
    GLenum upload_type;
    bool image; // OpenGL ES can bind it as an image
    const char* copy_kernel;
    uint32_t texels_per_word; // of the copy kernel's grid
};

constexpr FormatInfo kFormats[] = {
    {GlPixelFormat::r8ui, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, false, "copy_r8ui", 4},
    {GlPixelFormat::r16ui, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, false, "copy_r16ui", 2},
    {GlPixelFormat::r32ui, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, true, "copy_r32ui", 1},
    {GlPixelFormat::r32f, GL_R32F, GL_RED, GL_FLOAT, true, "copy_r32f", 1},
    {GlPixelFormat::rgba8ui, GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, true, "copy_rgba8ui", 1},
    {GlPixelFormat::rgba16ui, GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, true, "copy_rgba16ui", 1},
    {GlPixelFormat::rgba16f, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, true, "copy_rgba16f", 1},
    {GlPixelFormat::rgba32ui, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, true, "copy_rgba32ui", 1},
    {GlPixelFormat::rgba32f, GL_RGBA32F, GL_RGBA, GL_FLOAT, true, "copy_rgba32f", 1},
    {GlPixelFormat::rgba16unorm, GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, true, "copy_rgba16ui", 1},
};

const FormatInfo* format_info(GlPixelFormat format) {
    for (const FormatInfo& info : kFormats) {
        if (info.format == format) {
            return &info;
        }
    }
    return nullptr;
}

// The copy kernels' parameters: the texture's size and the buffer's row
// length in 32-bit words.
struct CopyParams {
    uint32_t width;
    uint32_t height;
    uint32_t row_words;
};

struct TimerQuery {
    PFNGLQUERYCOUNTEREXTPROC counter = nullptr;
    PFNGLGETQUERYOBJECTUI64VEXTPROC result = nullptr;
};

const TimerQuery& timer_query() {
    static const TimerQuery query = [] {
        TimerQuery q;
        q.counter = reinterpret_cast<PFNGLQUERYCOUNTEREXTPROC>(eglGetProcAddress("glQueryCounterEXT"));
        q.result = reinterpret_cast<PFNGLGETQUERYOBJECTUI64VEXTPROC>(eglGetProcAddress("glGetQueryObjectui64vEXT"));
        return q;
    }();
    return query;
}

// Errors left by earlier calls must not be taken for this call's.
void clear_gl_errors() {
    while (glGetError() != GL_NO_ERROR) {
    }
}

bool checked_row_bytes(uint32_t width, uint32_t bytes_per_pixel, size_t row, uint32_t height) {
    const size_t minimum = static_cast<size_t>(width) * bytes_per_pixel;
    return row >= minimum && (height == 0 || row <= SIZE_MAX / height);
}

} // namespace

std::vector<std::string> gl_transfer_kernels() {
    std::vector<std::string> names;
    for (const FormatInfo& info : kFormats) {
        if (std::find(names.begin(), names.end(), info.copy_kernel) == names.end()) {
            names.emplace_back(info.copy_kernel);
        }
    }
    return names;
}

bool reserve_gl_pool_space(GlEffectContext& context, uint64_t bytes) {
    if (bytes > kGlTexturePoolBudget) {
        return false;
    }
    auto it = context.pool_.begin();
    while (context.pool_bytes_ + bytes > kGlTexturePoolBudget && it != context.pool_.end()) {
        if (it->in_use) {
            ++it;
            continue;
        }
        glDeleteTextures(1, &it->texture);
        if (it->buffer != 0) {
            glDeleteBuffers(1, &it->buffer);
        }
        context.pool_bytes_ -= it->size;
        it = context.pool_.erase(it);
    }
    return context.pool_bytes_ + bytes <= kGlTexturePoolBudget;
}

GlEffectFrame::GlEffectFrame(const tavik_gl_effect_context* handle, std::optional<uint32_t> frame_number)
    : GlEffectFrame(gl_effect_context_ref(handle), frame_number) {}

GlEffectFrame::GlEffectFrame(std::shared_ptr<GlEffectContext> context, std::optional<uint32_t> frame_number)
    : context_(std::move(context)), frame_number_(frame_number) {
    if (!context_) {
        return;
    }
    timing_ = context_->diagnostics();
    start_ = std::chrono::steady_clock::now();
    const auto before = std::chrono::steady_clock::now();
    // While libraries compile, a frame does not wait: it runs on the CPU.
    if (context_->state() == GlEffectContext::preparing) {
        lock_ = std::unique_lock(context_->lock_, std::try_to_lock);
    } else {
        lock_ = std::unique_lock(context_->lock_);
    }
    admitted_ = lock_.owns_lock() && context_->state() == GlEffectContext::ready;
    if (admitted_) {
        context_->make_current_locked();
        context_->signalled_value_locked();
    }
    add_ms(lock_ms_, before);
}

void GlEffectFrame::add_ms(double& total, std::chrono::steady_clock::time_point since) const {
    if (timing_) {
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
    }
}

bool GlEffectFrame::usable() const {
    return admitted_ && context_->state() == GlEffectContext::ready &&
           (work_state_ == nothing || work_state_ == encoded);
}

void GlEffectFrame::lend(GlEffectTexture* entry) {
    entry->in_use = true;
    if (entry->storage == 0) {
        leases_.push_back(entry);
    }
    leased_bytes_ += entry->size;
    peak_bytes_ = std::max(peak_bytes_, leased_bytes_);
}

GlEffectTexture* GlEffectFrame::texture(const GlEffectTextureRequest& request) {
    const auto before = std::chrono::steady_clock::now();
    const FormatInfo* info = format_info(request.format);
    if (!usable() || info == nullptr || request.width < 1 || request.width > kGlMaxTextureSide ||
        request.height < 1 || request.height > kGlMaxTextureSide || (request.storage != 0 && request.storage != 1)) {
        return nullptr;
    }
    const uint32_t bpp = gl_pixel_format_bytes(request.format);
    const uint64_t texel_bytes = uint64_t{request.width} * request.height * bpp;
    if (texel_bytes > kGlTexturePoolBudget) {
        return nullptr;
    }
    GlEffectContext& context = *context_;
    const uint64_t signalled = context.signalled_value_locked();
    for (GlEffectTexture& entry : context.pool_) {
        if (!entry.in_use && entry.width == request.width && entry.height == request.height &&
            entry.format == request.format && entry.storage == request.storage && entry.release_value <= signalled) {
            lend(&entry);
            add_ms(texture_ms_, before);
            return &entry;
        }
    }
    GlEffectTexture entry;
    entry.width = request.width;
    entry.height = request.height;
    entry.format = request.format;
    entry.storage = request.storage;
    // Buffer rows are whole 32-bit words: the copy kernels write words.
    entry.row_bytes = static_cast<uint32_t>((uint64_t{request.width} * bpp + 3) / 4 * 4);
    const uint64_t buffer_bytes = request.storage == 1 ? uint64_t{entry.row_bytes} * request.height : 0;
    entry.size = texel_bytes + buffer_bytes;
    if (!reserve_gl_pool_space(context, entry.size)) {
        return nullptr;
    }
    clear_gl_errors();
    glGenTextures(1, &entry.texture);
    glBindTexture(GL_TEXTURE_2D, entry.texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, info->internal, static_cast<GLsizei>(request.width),
                   static_cast<GLsizei>(request.height));
    // Integer textures are complete only without filtering.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (request.storage == 1) {
        glGenBuffers(1, &entry.buffer);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, entry.buffer);
        glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(buffer_bytes), nullptr, GL_DYNAMIC_COPY);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    }
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &entry.texture);
        if (entry.buffer != 0) {
            glDeleteBuffers(1, &entry.buffer);
        }
        return nullptr;
    }
    context.pool_.push_back(entry);
    context.pool_bytes_ += entry.size;
    GlEffectTexture* stored = &context.pool_.back();
    lend(stored);
    add_ms(texture_ms_, before);
    return stored;
}

void GlEffectFrame::release_since(size_t mark, std::span<GlEffectTexture* const> keep) {
    if (!admitted_ || mark > leases_.size()) {
        return;
    }
    std::vector<GlEffectTexture*> staying;
    for (size_t i = mark; i < leases_.size(); ++i) {
        GlEffectTexture* entry = leases_[i];
        const bool listed = std::find(keep.begin(), keep.end(), entry) != keep.end();
        const bool is_kept = std::any_of(kept_.begin(), kept_.end(), [&](const auto& k) { return k.second == entry; });
        if (listed || is_kept) {
            staying.push_back(entry);
        } else {
            entry->in_use = false;
            leased_bytes_ -= entry->size;
        }
    }
    leases_.resize(mark);
    leases_.insert(leases_.end(), staying.begin(), staying.end());
}

bool GlEffectFrame::upload(GlEffectTexture* texture, const void* source, size_t source_row_bytes) {
    const auto before = std::chrono::steady_clock::now();
    if (texture == nullptr || texture->storage != 1 || texture->buffer == 0 || source == nullptr || !usable()) {
        return false;
    }
    const FormatInfo* info = format_info(texture->format);
    const uint32_t bpp = gl_pixel_format_bytes(texture->format);
    if (info == nullptr || !checked_row_bytes(texture->width, bpp, source_row_bytes, texture->height)) {
        return false;
    }
    const size_t row = static_cast<size_t>(texture->width) * bpp;
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, texture->buffer);
    void* mapped = glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, GLsizeiptr{texture->row_bytes} * texture->height,
                                    GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    if (mapped == nullptr) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        return false;
    }
    auto* out = static_cast<uint8_t*>(mapped);
    const auto* in = static_cast<const uint8_t*>(source);
    if (source_row_bytes == texture->row_bytes && source_row_bytes == row) {
        std::memcpy(out, in, row * texture->height);
    } else {
        for (uint32_t y = 0; y < texture->height; ++y) {
            std::memcpy(out + size_t{texture->row_bytes} * y, in + source_row_bytes * y, row);
        }
    }
    const bool unmapped = glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER) == GL_TRUE;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, texture->texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(texture->width),
                    static_cast<GLsizei>(texture->height), info->upload_format, info->upload_type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    has_commands_ = true;
    add_ms(upload_ms_, before);
    return unmapped && glGetError() == GL_NO_ERROR;
}

// The parameter bytes go into the context's ring buffer, bound at 0.
void GlEffectFrame::bind_parameters(const void* parameters, size_t length) {
    GlEffectContext& context = *context_;
    // std430 blocks are read in 16-byte steps: the bound range is padded with zeros.
    unsigned char padded[kGlMaxParameterBytes + 16] = {};
    std::memcpy(padded, parameters, length);
    const auto span = static_cast<uint32_t>((length + 15) / 16 * 16);
    uint32_t offset = (context.parameter_offset_ + context.parameter_alignment_ - 1) / context.parameter_alignment_ *
                      context.parameter_alignment_;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, context.parameter_buffer_);
    if (offset + span > kGlParameterRingBytes) {
        // A fresh store: earlier dispatches keep reading the old one.
        glBufferData(GL_SHADER_STORAGE_BUFFER, kGlParameterRingBytes, nullptr, GL_STREAM_DRAW);
        offset = 0;
    }
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, offset, span, padded);
    context.parameter_offset_ = offset + span;
    glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, context.parameter_buffer_, offset, span);
}

bool GlEffectFrame::has_kernel(const char* library, const char* kernel) const {
    return admitted_ && library != nullptr && kernel != nullptr &&
           context_->programs_.find(gl_effect_pipeline_key(library, kernel)) != context_->programs_.end();
}

bool GlEffectFrame::dispatch(const char* library, const char* kernel, std::span<GlEffectTexture* const> textures,
                             const void* parameters, size_t parameter_bytes, uint32_t width, uint32_t height,
                             uint32_t threadgroup_width) {
    const auto before = std::chrono::steady_clock::now();
    if (!usable() || width == 0 || height == 0 || parameter_bytes < 1 || parameter_bytes > kGlMaxParameterBytes ||
        parameters == nullptr || library == nullptr || kernel == nullptr ||
        std::any_of(textures.begin(), textures.end(), [](const GlEffectTexture* t) { return t == nullptr; })) {
        return false;
    }
    GlEffectContext& context = *context_;
    const auto found = context.programs_.find(gl_effect_pipeline_key(library, kernel));
    if (found == context.programs_.end()) {
        return false;
    }
    const GlEffectContext::Program& program = found->second;
    if (threadgroup_width != 0 && threadgroup_width > program.local_x * program.local_y) {
        return false;
    }
    GLint image_units = 0;
    GLint texture_units = 0;
    glGetIntegerv(GL_MAX_IMAGE_UNITS, &image_units);
    glGetIntegerv(GL_MAX_COMPUTE_TEXTURE_IMAGE_UNITS, &texture_units);
    if (textures.size() > static_cast<size_t>(std::min(image_units, texture_units))) {
        return false;
    }
    clear_gl_errors();
    bind_parameters(parameters, parameter_bytes);
    for (size_t i = 0; i < textures.size(); ++i) {
        const FormatInfo* info = format_info(textures[i]->format);
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, textures[i]->texture);
        if (info->image) {
            glBindImageTexture(static_cast<GLuint>(i), textures[i]->texture, 0, GL_FALSE, 0, GL_READ_WRITE,
                               info->internal);
        }
    }
    glActiveTexture(GL_TEXTURE0);
    const bool sample = timing_ && context.has_timer_query_ && sampled_.size() < kMaxSampledDispatches &&
                        timer_query().counter != nullptr;
    if (sample) {
        GLuint pair[2] = {0, 0};
        glGenQueries(2, pair);
        timer_query().counter(pair[0], GL_TIMESTAMP_EXT);
        queries_.push_back(pair[0]);
        queries_.push_back(pair[1]);
        sampled_.emplace_back(kernel);
    }
    glUseProgram(program.id);
    glDispatchCompute((width + program.local_x - 1) / program.local_x, (height + program.local_y - 1) / program.local_y,
                      1);
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    glUseProgram(0);
    if (sample) {
        timer_query().counter(queries_.back(), GL_TIMESTAMP_EXT);
    }
    if (glGetError() != GL_NO_ERROR) {
        return false;
    }
    has_commands_ = true;
    ++dispatches_;
    last_library_ = library;
    last_kernel_ = kernel;
    if (work_state_ == nothing) {
        work_state_ = encoded;
    }
    add_ms(encode_ms_, before);
    return true;
}

bool GlEffectFrame::copy_texture(GlEffectTexture* source, GlEffectTexture* destination) {
    if (!usable() || source == nullptr || destination == nullptr || source->width != destination->width ||
        source->height != destination->height || format_info(source->format)->internal !=
        format_info(destination->format)->internal) {
        return false;
    }
    clear_gl_errors();
    glCopyImageSubData(source->texture, GL_TEXTURE_2D, 0, 0, 0, 0, destination->texture, GL_TEXTURE_2D, 0, 0, 0, 0,
                       static_cast<GLsizei>(source->width), static_cast<GLsizei>(source->height), 1);
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    if (glGetError() != GL_NO_ERROR) {
        return false;
    }
    has_commands_ = true;
    if (work_state_ == nothing) {
        work_state_ = encoded;
    }
    return true;
}

GlEffectTexture* GlEffectFrame::pixel_buffer_plane(void*, int, GlPixelFormat) { return nullptr; }

bool GlEffectFrame::wait_for(GlEffectContext* event, uint64_t value) {
    if (event == nullptr || !admitted_ || work_state_ != nothing) {
        return false;
    }
    if (value == 0) {
        return true;
    }
    // Fences are shared only within the context's share group.
    if (event != context_.get()) {
        return false;
    }
    for (const GlEffectContext::Fence& fence : context_->fences_) {
        if (fence.value >= value) {
            glWaitSync(static_cast<GLsync>(fence.sync), 0, GL_TIMEOUT_IGNORED);
            return true;
        }
    }
    // Already signalled, or a value never committed: nothing to wait for.
    return value <= context_->last_value_;
}

void GlEffectFrame::keep(const void* key, GlEffectTexture* texture) {
    if (texture != nullptr) {
        kept_[key] = texture;
    }
}

GlEffectTexture* GlEffectFrame::kept(const void* key) const {
    const auto found = kept_.find(key);
    return found != kept_.end() ? found->second : nullptr;
}

bool GlEffectFrame::finish() {
    const auto before = std::chrono::steady_clock::now();
    if (!admitted_ || !has_commands_) {
        return false;
    }
    if (work_state_ == nothing || work_state_ == committed || work_state_ == failed) {
        return false;
    }
    if (work_state_ == completed) {
        return true;
    }
    work_state_ = waiting;
    if (timing_) {
        ++completion_waits_;
    }
    GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    const GLenum status = sync != nullptr ? glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED)
                                          : GL_WAIT_FAILED;
    if (sync != nullptr) {
        glDeleteSync(sync);
    }
    const bool ok = (status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED) && glGetError() == GL_NO_ERROR;
    work_state_ = ok ? completed : failed;
    add_ms(fence_ms_, before);
    return ok;
}

bool GlEffectFrame::complete() { return finish(); }

bool GlEffectFrame::copy_to_buffer(GlEffectTexture* texture) {
    const FormatInfo* info = format_info(texture->format);
    const auto found = context_->programs_.find(gl_effect_pipeline_key(kGlTransferLibrary, info->copy_kernel));
    if (found == context_->programs_.end()) {
        return false;
    }
    const GlEffectContext::Program& program = found->second;
    const CopyParams params{texture->width, texture->height, texture->row_bytes / 4};
    clear_gl_errors();
    bind_parameters(&params, sizeof params);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, texture->buffer);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture->texture);
    const uint32_t grid_width = (texture->width + info->texels_per_word - 1) / info->texels_per_word;
    glUseProgram(program.id);
    glDispatchCompute((grid_width + program.local_x - 1) / program.local_x,
                      (texture->height + program.local_y - 1) / program.local_y, 1);
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    glUseProgram(0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
    has_commands_ = true;
    return glGetError() == GL_NO_ERROR;
}

bool GlEffectFrame::download(GlEffectTexture* texture, void* destination, size_t destination_row_bytes) {
    const auto before = std::chrono::steady_clock::now();
    if (texture == nullptr || texture->storage != 1 || texture->buffer == 0 || destination == nullptr || !admitted_ ||
        context_->state() != GlEffectContext::ready) {
        return false;
    }
    const uint32_t bpp = gl_pixel_format_bytes(texture->format);
    if (bpp == 0 || !checked_row_bytes(texture->width, bpp, destination_row_bytes, texture->height)) {
        return false;
    }
    // The copy kernel runs in the frame's own stream; a completed frame may
    // still read further textures back.
    if (work_state_ != nothing && work_state_ != encoded && work_state_ != completed) {
        return false;
    }
    if (!copy_to_buffer(texture)) {
        return false;
    }
    if (work_state_ == completed) {
        work_state_ = encoded;
    } else if (work_state_ == nothing) {
        work_state_ = encoded;
    }
    if (!finish()) {
        return false;
    }
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, texture->buffer);
    const void* mapped =
        glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr{texture->row_bytes} * texture->height, GL_MAP_READ_BIT);
    if (mapped == nullptr) {
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        return false;
    }
    const size_t row = static_cast<size_t>(texture->width) * bpp;
    const auto* in = static_cast<const uint8_t*>(mapped);
    auto* out = static_cast<uint8_t*>(destination);
    if (destination_row_bytes == row && row == texture->row_bytes) {
        std::memcpy(out, in, row * texture->height);
    } else {
        for (uint32_t y = 0; y < texture->height; ++y) {
            std::memcpy(out + destination_row_bytes * y, in + size_t{texture->row_bytes} * y, row);
        }
    }
    const bool unmapped = glUnmapBuffer(GL_SHADER_STORAGE_BUFFER) == GL_TRUE;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    add_ms(download_ms_, before);
    return unmapped;
}

GlCommitToken GlEffectFrame::commit() {
    const auto before = std::chrono::steady_clock::now();
    if (!admitted_ || !has_commands_ || work_state_ != encoded) {
        return {};
    }
    GlEffectContext& context = *context_;
    const uint64_t value = ++context.last_value_;
    for (GlEffectTexture& entry : context.pool_) {
        if (entry.in_use && entry.storage == 1) {
            entry.release_value = value;
        }
    }
    GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    if (sync == nullptr) {
        // Without a fence the commit can only be known done by waiting now.
        glFinish();
        context.signalled_value_ = value;
    } else {
        context.fences_.push_back({value, sync});
    }
    work_state_ = committed;
    add_ms(fence_ms_, before);
    return {context_.get(), value, true};
}

std::string GlEffectFrame::dispatch_timing() {
    if (queries_.empty() || timer_query().result == nullptr) {
        return {};
    }
    GLint disjoint = 0;
    glGetIntegerv(GL_GPU_DISJOINT_EXT, &disjoint);
    if (disjoint != 0) {
        return {};
    }
    std::string text;
    for (size_t i = 0; i < sampled_.size(); ++i) {
        GLuint64 start = 0;
        GLuint64 end = 0;
        timer_query().result(queries_[2 * i], GL_QUERY_RESULT, &start);
        timer_query().result(queries_[2 * i + 1], GL_QUERY_RESULT, &end);
        if (i == 0) {
            gpu_start_ = static_cast<double>(start) / 1e9;
        }
        gpu_end_ = static_cast<double>(end) / 1e9;
        char entry[96];
        std::snprintf(entry, sizeof entry, "%s%s:%.3f", i == 0 ? "" : ",", sampled_[i].c_str(),
                      static_cast<double>(end - start) / 1e6);
        text += entry;
    }
    return text;
}

GlEffectFrame::~GlEffectFrame() {
    if (!context_) {
        return;
    }
    finish();
    std::string timing;
    if (context_->diagnostics() && work_state_ == completed) {
        timing = dispatch_timing();
    }
    if (admitted_ && !queries_.empty()) {
        glDeleteQueries(static_cast<GLsizei>(queries_.size()), queries_.data());
    }
    if (lock_.owns_lock()) {
        // The lock guarantees that every entry in use belongs to this frame.
        for (GlEffectTexture& entry : context_->pool_) {
            entry.in_use = false;
        }
        if (admitted_) {
            context_->release_current_locked();
        }
        lock_.unlock();
    }
    if (context_->diagnostics()) {
        const double total =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        char frame[16] = "unknown";
        if (frame_number_) {
            std::snprintf(frame, sizeof frame, "%u", *frame_number_);
        }
        char gpu[32] = "unavailable";
        if (work_state_ == completed && std::isfinite(gpu_start_) && std::isfinite(gpu_end_) && gpu_start_ > 0 &&
            gpu_end_ > gpu_start_) {
            std::snprintf(gpu, sizeof gpu, "%.6f", (gpu_end_ - gpu_start_) * 1000.0);
        }
        std::fprintf(stderr,
                     "[tavik_gl_diag] frame=%s program=%s last_kernel=%s admitted=%d command=%d completed=%d "
                     "total_ms=%.6f lock_ms=%.6f texture_ms=%.6f upload_ms=%.6f encode_ms=%.6f fence_ms=%.6f "
                     "download_ms=%.6f gpu_ms=%s dispatches=%u completion_waits=%u peak_mb=%.1f dispatch_ms=%s\n",
                     frame, last_library_.empty() ? "unknown" : last_library_.c_str(),
                     last_kernel_.empty() ? "unknown" : last_kernel_.c_str(), admitted_ ? 1 : 0, has_commands_ ? 1 : 0,
                     work_state_ == completed ? 1 : 0, total, lock_ms_, texture_ms_, upload_ms_, encode_ms_, fence_ms_,
                     download_ms_, gpu, dispatches_, completion_waits_, static_cast<double>(peak_bytes_) / 1048576.0,
                     timing.empty() ? "unavailable" : timing.c_str());
    }
}

} // namespace tavik
