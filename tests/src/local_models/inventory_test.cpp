#include "local_models/inventory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "src/local_models/store_fixture.hpp"

namespace tavik::local_models {
namespace {

namespace fs = std::filesystem;

struct ModelFiles {
    tavik::test::ScratchDir scratch{"inventory"};
    std::vector<DiscoveredModelFile> files;
    int discoveries = 0;

    fs::path add(const std::string& name, const std::string& bytes) {
        const fs::path p = scratch.path() / name;
        test::write_file(p, bytes);
        files.push_back({p, bytes.size(), std::nullopt});
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        return p;
    }
    DiscoverModelFiles discover() {
        return [this]() -> std::expected<std::vector<DiscoveredModelFile>, std::string> {
            ++discoveries;
            return files;
        };
    }
};

ModelArtifact artifact_for(std::string_view id, const std::string& bytes, std::string& digest_store) {
    digest_store = test::digest_of(bytes);
    return ModelArtifact{id, "x.safetensors", digest_store, "x.safetensors", bytes.size(), ModelRole::Diffusion};
}

TEST(Inventory, FindsFilesByContent) {
    ModelFiles m;
    m.add("renamed.bin", "weights-one");
    m.add("z-copy.bin", "weights-one");
    m.add("other.bin", "something else entirely");
    std::string d1;
    std::string d2;
    std::string upper;
    ModelArtifact one = artifact_for("one", "weights-one", d1);
    upper = d1;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    one.sha256 = upper;
    const ModelArtifact missing = artifact_for("missing", "not on disk", d2);
    const std::vector<ModelArtifact> expected{missing, one, one};
    std::atomic<bool> cancel{false};
    auto found = inspect_assets(m.discover(), expected, cancel);
    ASSERT_TRUE(found) << found.error().text;
    ASSERT_EQ(found->size(), 1U);
    EXPECT_EQ((*found)[0].artifact_id, "one");
    EXPECT_EQ((*found)[0].sha256, d1);  // recorded in lower case
    EXPECT_EQ((*found)[0].path, m.scratch.path() / "renamed.bin");  // the first copy in discovery order
}

TEST(Inventory, SpecificationRules) {
    ModelFiles m;
    std::atomic<bool> cancel{false};
    std::string d;
    ModelArtifact a = artifact_for("a", "bytes", d);
    ModelArtifact other_size = a;
    other_size.size_bytes = 6;
    auto conflicting = inspect_assets(m.discover(), std::vector{a, other_size}, cancel);
    EXPECT_EQ(conflicting.error().text, "Invalid model artifact specification: conflicting artifact ID a");
    ModelArtifact short_digest = a;
    const std::string d63 = d.substr(0, 63);
    short_digest.sha256 = d63;
    EXPECT_EQ(inspect_assets(m.discover(), std::vector{short_digest}, cancel).error().text,
              "Invalid model artifact specification: a");
    // Nothing to look for: the folders are not even listed.
    EXPECT_TRUE(inspect_assets(m.discover(), {}, cancel).value().empty());
    EXPECT_EQ(m.discoveries, 0);
    const DiscoverModelFiles failing = [] {
        return std::expected<std::vector<DiscoveredModelFile>, std::string>(std::unexpected("Model scan root limit exceeded"));
    };
    EXPECT_EQ(inspect_assets(failing, std::vector{a}, cancel).error().text,
              "Cannot discover local model files: Model scan root limit exceeded");
    cancel = true;
    EXPECT_EQ(inspect_assets(m.discover(), std::vector{a}, cancel).error().text, "Model inspection cancelled");
}

TEST(Inventory, LinkedCandidateIsRefused) {
    ModelFiles m;
    const fs::path real = m.add("real.bin", "weights");
    fs::create_symlink(real, m.scratch.path() / "link.bin");
    m.files = {{m.scratch.path() / "link.bin", 7, std::nullopt}};
    std::string d;
    std::atomic<bool> cancel{false};
    EXPECT_EQ(inspect_assets(m.discover(), std::vector{artifact_for("w", "weights", d)}, cancel).error().text,
              "Model file changed during verification: " + (m.scratch.path() / "link.bin").string());
}

// A file that grew after discovery listed it, or while it is hashed (the
// size, times or byte count then disagree), is not the file that was listed.
TEST(Inventory, FileAppendedToIsChanged) {
    tavik::test::ScratchDir scratch("inventory-grow");
    const fs::path p = scratch.path() / "grow.bin";
    test::write_file(p, std::string(3 * kHashBufferSize, 'g'));
    const auto listed_size = fs::file_size(p);
    std::ofstream(p, std::ios::binary | std::ios::app) << "more";
    std::atomic<bool> cancel{false};
    EXPECT_EQ(hash_file(p, listed_size, cancel).error().text, "Model file changed during verification: " + p.string());

    // Appended to from another thread while it is hashed: whatever moment
    // the append lands, the answer is never the digest of the listed bytes.
    test::write_file(p, std::string(64 * kHashBufferSize, 'g'));
    const auto size = fs::file_size(p);
    std::thread appender([&] { std::ofstream(p, std::ios::binary | std::ios::app) << "x"; });
    auto r = hash_file(p, size, cancel);
    appender.join();
    if (r) {
        // The append came after the last check: the file then held exactly
        // the listed bytes while it was read.
        EXPECT_EQ(r->sha256, test::digest_of(std::string(64 * kHashBufferSize, 'g')));
    } else {
        EXPECT_EQ(r.error().text, "Model file changed during verification: " + p.string());
    }
}

TEST(Inventory, CancelStopsWithinOneMoreRead) {
    tavik::test::ScratchDir scratch("inventory-sparse");
    const fs::path p = scratch.path() / "sparse.bin";
    {
        const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 1LL << 32), 0);  // 4 GiB, no blocks
        ::close(fd);
    }
    const int fd = ::open(p.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::atomic<bool> cancel{false};
    int reads = 0;
    const ReadSome counting = [&](char* buffer, std::size_t size) -> std::expected<std::size_t, std::error_code> {
        ++reads;
        if (reads == 3) cancel = true;  // the user cancels while the third read runs
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
        return static_cast<std::size_t>(n);
    };
    auto r = hash_stream(counting, (1ULL << 32) + 1, cancel);
    ::close(fd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, InventoryError::Kind::Cancelled);
    EXPECT_LE(reads, 4);
}

TEST(Inventory, StreamDigestMatchesOneShot) {
    const std::string bytes(kHashBufferSize + 17, 'q');
    std::size_t at = 0;
    const ReadSome from_string = [&](char* buffer, std::size_t size) -> std::expected<std::size_t, std::error_code> {
        const std::size_t n = std::min(size, bytes.size() - at);
        std::copy_n(bytes.data() + at, n, buffer);
        at += n;
        return n;
    };
    std::atomic<bool> cancel{false};
    auto r = hash_stream(from_string, bytes.size() + 1, cancel).value();
    EXPECT_EQ(r.sha256, test::digest_of(bytes));
    EXPECT_EQ(r.size_bytes, bytes.size());
}

}  // namespace
}  // namespace tavik::local_models
