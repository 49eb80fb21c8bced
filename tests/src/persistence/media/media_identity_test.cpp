// The stable media id against Python's uuid module: one id per existing
// file whatever spelling reaches it, the literal path for a missing one,
// and the raw bytes of a name that is not UTF-8.

#include "persistence/media/media_identity.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNamespace = "9f1c4d2e-6a7b-48c1-b3e0-5f8a2d6c74e9";

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// uuid5 over the name's bytes: uuid.uuid5 itself for UTF-8 names, its
// definition (SHA-1 of namespace and name, version and variant set by
// uuid.UUID) for raw bytes.
std::string python_uuid5(std::string_view name_bytes) {
    const std::string script =
        "import sys, uuid, hashlib\n"
        "ns = uuid.UUID(sys.argv[1]); name = bytes.fromhex(sys.argv[2])\n"
        "try:\n"
        "    print(uuid.uuid5(ns, name.decode('utf-8')))\n"
        "except UnicodeDecodeError:\n"
        "    print(uuid.UUID(bytes=hashlib.sha1(ns.bytes + name).digest()[:16], version=5))\n";
    auto out = test::shell_output("python3 -c " + test::shell_quote(script) + " " + std::string(kNamespace) + " " +
                                  hex(name_bytes));
    if (!out) return "<python3 failed>";
    while (!out->empty() && out->back() == '\n') out->pop_back();
    return *out;
}

TEST(StableMediaId, MatchesUuid5OfTheCanonicalPath) {
    test::ScratchDir dir("stable-media-id");
    const fs::path file = dir.path() / "clip one.mov";
    std::ofstream(file) << "x";
    const fs::path odd = dir.path() / std::string("caf\xE9 \xFF.mov");
    std::ofstream(odd) << "y";
    fs::create_symlink(file, dir.path() / "link.mov");
    const std::string canonical = fs::canonical(file).string();

    EXPECT_EQ(stable_media_id(file.string()).to_string(), python_uuid5(canonical));
    EXPECT_EQ(stable_media_id((dir.path() / "link.mov").string()), stable_media_id(file.string()));
    EXPECT_EQ(stable_media_id((dir.path() / "." / "clip one.mov").string()), stable_media_id(file.string()));
    EXPECT_EQ(stable_media_id(odd.string()).to_string(), python_uuid5(fs::canonical(odd).string()));
    const std::string missing = (dir.path() / "gone" / ".." / "x.mov").string();
    EXPECT_EQ(stable_media_id(missing).to_string(), python_uuid5(missing));
    EXPECT_EQ(stable_media_id(missing).to_string()[14], '5');
}

}  // namespace
}  // namespace tavik::commands::project
