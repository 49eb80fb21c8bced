#include "mlt_engine/thumbnail_timestamps_store.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include "utils/file_identity.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::store {

namespace {

constexpr std::string_view kLogTarget = "tavik::mlt_engine::thumbnail_timestamps::store";

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::uint32_t get_u32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

std::string errno_text(int code) { return std::strerror(code); }

}  // namespace

std::optional<std::filesystem::path> default_index_folder() {
    auto cache = utils::cache_dir();
    if (!cache) return std::nullopt;
    auto folder = utils::ensure_private_dir(*cache / "presentation_index");
    if (!folder) return std::nullopt;
    return *folder;
}

std::string encode_index(const PresentationTimeIndex* index) {
    std::string out(kIndexMagic);
    put_u32(out, kIndexVersion);
    const auto count = index ? index->milliseconds().size() : 0;
    put_u32(out, static_cast<std::uint32_t>(count));
    if (index) {
        for (const std::uint32_t ms : index->milliseconds()) put_u32(out, ms);
    }
    return out;
}

std::optional<Entry> Entry::for_source(const std::filesystem::path& source) {
    const auto folder = default_index_folder();
    if (!folder) return std::nullopt;
    return for_source_in(source, *folder);
}

std::optional<Entry> Entry::for_source_in(const std::filesystem::path& source, const std::filesystem::path& folder) {
    auto key = utils::file_identity::file_key(source);
    if (!key) return std::nullopt;
    return Entry{folder / (*key + ".pti")};
}

Entry::Loaded Entry::load() const {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    // A file longer than the largest valid one is refused before it is read.
    constexpr std::size_t kLargest = 16 + 4 * static_cast<std::size_t>(kMaxIndexCount);
    const auto length = static_cast<std::streamoff>(in.tellg());
    if (length < 0 || static_cast<std::size_t>(length) > kLargest) return {};
    std::string bytes(static_cast<std::size_t>(length), '\0');
    in.seekg(0);
    in.read(bytes.data(), length);
    if (!in || in.gcount() != length) return {};
    if (bytes.size() < 16 || std::string_view(bytes).substr(0, 8) != kIndexMagic) return {};
    if (get_u32(bytes, 8) != kIndexVersion) return {};
    const std::uint32_t count = get_u32(bytes, 12);
    if (count > kMaxIndexCount || bytes.size() != 16 + 4 * static_cast<std::size_t>(count)) return {};
    if (count == 0) return {true, nullptr};
    std::vector<std::uint32_t> list(count);
    for (std::uint32_t i = 0; i < count; ++i) list[i] = get_u32(bytes, 16 + 4 * static_cast<std::size_t>(i));
    auto index = PresentationTimeIndex::from_milliseconds(std::move(list));
    return {true, std::make_shared<const PresentationTimeIndex>(std::move(*index))};
}

void Entry::save(const PresentationTimeIndex* index) const {
    const auto fail = [&](const std::string& error) {
        log::warn(kLogTarget, "presentation timestamp index was not kept",
                  {{"path", path.string()}, {"error", error}});
    };
    if (index && index->milliseconds().size() > kMaxIndexCount) return fail("too many timestamps");
    const std::string bytes = encode_index(index);
    // An unpredictable name, created exclusively: nothing that is already
    // there (a link, another writer's file) is written through.
    auto temporary = path;
    temporary.replace_extension(std::to_string(::getpid()) + "." + utils::Uuid::v4().to_simple_string() + ".partial");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(errno_text(errno));
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        fail(errno_text(error));
    }
}

}  // namespace tavik::mlt_engine::store
