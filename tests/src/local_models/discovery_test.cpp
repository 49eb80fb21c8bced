#include "local_models/discovery.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/local_models/store_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::local_models::discovery {
namespace {

namespace fs = std::filesystem;

// Writes a safetensors file with python3, independently of the reader: the
// length field (or `declared` in its place), the header padded with spaces
// to `padded` bytes, then `payload` zero bytes.
void write_safetensors(const fs::path& path, const std::string& header, std::uint64_t payload,
                       std::int64_t declared = -1, std::uint64_t padded = 0) {
    const std::string script =
        "import sys,struct\n"
        "h=sys.argv[2].encode(); h=h+b' '*max(0,int(sys.argv[5])-len(h)); n=int(sys.argv[4])\n"
        "open(sys.argv[1],'wb').write(struct.pack('<Q', len(h) if n<0 else n)+(h if n!=0 else b'')+bytes(int(sys.argv[3])))\n";
    const fs::path script_file = path.parent_path() / ".write.py";
    test::write_file(script_file, script);
    auto quote = [](const std::string& s) {
        std::string out = "'";
        for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    const std::string command = "python3 " + quote(script_file.string()) + " " + quote(path.string()) + " " +
                                quote(header) + " " + std::to_string(payload) + " " + std::to_string(declared) + " " +
                                std::to_string(padded) + " && echo ok";
    ASSERT_EQ(test::command_output(command), "ok\n") << command;
    fs::remove(script_file);
}

TEST(ModelFileInspection, HeadersAreCheckedAgainstThePayload) {
    tavik::test::ScratchDir scratch("safetensors");
    const std::string empty_tensor = R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[0,0]}})";
    struct Case {
        const char* what;
        std::string header;
        std::uint64_t payload;
        std::string error;  // empty: valid
        std::int64_t declared = -1;
        std::uint64_t padded = 0;
    };
    const Case cases[] = {
        {"length 0", "", 0, "Safetensors header must be between 1 byte and 16 MiB", 0},
        {"length 16 MiB + 1", empty_tensor, 0, "Safetensors header must be between 1 byte and 16 MiB", -1,
         kMaxHeaderBytes + 1},
        {"length 16 MiB", empty_tensor, 0, "", -1, kMaxHeaderBytes},
        {"length past the end", empty_tensor, 0, "Incomplete safetensors header", 4096},
        {"empty tensor, no payload", empty_tensor, 0, ""},
        {"no tensors", "{}", 0, "Safetensors file contains no tensors"},
        {"only metadata", R"({"__metadata__":{"k":"v"}})", 0, "Safetensors file contains no tensors"},
        {"metadata not text", R"({"__metadata__":{"k":1}})", 0, "Safetensors metadata must contain string values"},
        {"gap", R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},"b":{"dtype":"F32","shape":[1],"data_offsets":[8,12]}})",
         12, "Tensor offsets overlap, contain gaps, or exceed file payload"},
        {"overlap", R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},"b":{"dtype":"F32","shape":[1],"data_offsets":[2,6]}})",
         6, "Tensor offsets overlap, contain gaps, or exceed file payload"},
        {"short of the payload", R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})", 8,
         "Tensor offsets do not cover file payload"},
        {"F4 of three", R"({"a":{"dtype":"F4","shape":[3],"data_offsets":[0,2]}})", 2,
         "Tensor a: Sub-byte tensor is not byte aligned"},
        {"F4 of four", R"({"a":{"dtype":"F4","shape":[4],"data_offsets":[0,2]}})", 2, ""},
        {"negative dimension", R"({"a":{"dtype":"U8","shape":[-1],"data_offsets":[0,1]}})", 1,
         "Tensor a: Tensor dimensions must be unsigned integers"},
        {"fractional dimension", R"({"a":{"dtype":"U8","shape":[1.5],"data_offsets":[0,1]}})", 1,
         "Tensor a: Tensor dimensions must be unsigned integers"},
        {"unknown dtype", R"({"a":{"dtype":"F12","shape":[1],"data_offsets":[0,1]}})", 1,
         "Tensor a: Unrecognized tensor dtype"},
        {"not an object", R"({"a":7})", 0, "Tensor a: Missing tensor dtype"},
        {"wrong byte count", R"({"a":{"dtype":"F16","shape":[2],"data_offsets":[0,2]}})", 2,
         "Tensor a: Tensor byte count does not match dtype and shape"},
        {"three offsets", R"({"a":{"dtype":"U8","shape":[1],"data_offsets":[0,1,2]}})", 1,
         "Tensor a: Tensor offsets require two integers"},
        {"shape overflow", R"({"a":{"dtype":"U8","shape":[4294967296,4294967296],"data_offsets":[0,1]}})", 1,
         "Tensor a: Tensor shape overflows"},
        {"repeated key", R"({"a":{"dtype":"U8","shape":[1],"data_offsets":[0,1]},"a":{"dtype":"U8","shape":[1],"data_offsets":[0,1]}})",
         1, "Invalid safetensors JSON: Duplicate safetensors header key"},
        {"leading space", " {}", 0, "Safetensors header must start with an object"},
    };
    int i = 0;
    for (const Case& c : cases) {
        const fs::path file = scratch.path() / ("m" + std::to_string(i++) + ".safetensors");
        write_safetensors(file, c.header, c.payload, c.declared, c.padded);
        auto inspected = inspect_model_file(file);
        ASSERT_TRUE(inspected) << c.what << ": " << inspected.error();
        EXPECT_EQ(inspected->error.value_or(""), c.error) << c.what;
        EXPECT_EQ(inspected->tensor_count, c.error.empty() ? 1U : 0U) << c.what;
        EXPECT_EQ(inspected->size_bytes, fs::file_size(file)) << c.what;
        fs::remove(file);
    }

    const fs::path mixed = scratch.path() / "Two.SafeTensors";
    write_safetensors(mixed, R"({"b":{"dtype":"U8","shape":[2],"data_offsets":[2,4]},"a":{"dtype":"BF16","shape":[1],"data_offsets":[0,2]}})", 4);
    auto two = inspect_model_file(mixed).value();
    EXPECT_EQ(two.tensor_count, 2U);
    EXPECT_EQ(two.dtypes, (std::vector<std::string>{"BF16", "U8"}));
    EXPECT_EQ(two.file_name, "Two.SafeTensors");
    EXPECT_EQ(two.path, fs::canonical(mixed).string());
    EXPECT_EQ(two.error, std::nullopt);
    test::write_file(scratch.path() / "x.safetensors.part", "x");
    EXPECT_EQ(inspect_model_file(scratch.path() / "x.safetensors.part").error(),
              "Only .safetensors files can be inspected");
}

TEST(ModelFileDiscovery, WalksFourLevelsAndRefusesLinkedRoots) {
    tavik::test::ScratchDir scratch("discovery");
    const fs::path root = fs::canonical(scratch.path()) / "models";
    const std::string one = R"({"a":{"dtype":"U8","shape":[1],"data_offsets":[0,1]}})";
    const fs::path depth5 = root / "1" / "2" / "3" / "4" / "five.safetensors";
    const fs::path depth6 = root / "1" / "2" / "3" / "4" / "5" / "six.safetensors";
    fs::create_directories(depth6.parent_path());
    write_safetensors(depth5, one, 1);
    write_safetensors(depth6, one, 1);
    write_safetensors(root / "a.safetensors", one, 1);
    test::write_file(root / "notes.txt", "x");
    test::write_file(root / "b.safetensors.part", "x");
    fs::create_symlink(root / "a.safetensors", root / "link.safetensors");

    auto paths_under = [](const std::vector<fs::path>& roots) {
        std::vector<std::string> paths;
        auto listed = discover_model_files(roots);
        EXPECT_TRUE(listed) << listed.error();
        if (listed) {
            for (const auto& found : *listed) paths.push_back(found.path);
        }
        return paths;
    };
    const std::string five = depth5.string(), six = depth6.string(), a = (root / "a.safetensors").string();
    EXPECT_EQ(paths_under({root, root}), (std::vector<std::string>{five, a}))
        << "each file once, depth 5 seen, depth 6 and links not";
    // Depth counts from each root: the inner one reaches the sixth level.
    EXPECT_EQ(paths_under({root, root / "1" / "2"}), (std::vector<std::string>{six, five, a}));

    fs::create_directory_symlink(root, scratch.path() / "linked");
    EXPECT_EQ(discover_model_files({scratch.path() / "linked" / "1"}).error(),
              "Linked model paths are not supported: " + (scratch.path() / "linked").string());
    EXPECT_EQ(discover_model_files(std::vector<fs::path>(kMaxRoots + 1, root)).error(), "Model scan root limit exceeded");
    EXPECT_EQ(discover_model_files(std::vector<fs::path>(kMaxRoots, root)).error(),
              "Model scan entry limit exceeded; select a smaller folder");

    // The inventory's discovery reports the same files.
    auto files = discoverer({root})().value();
    ASSERT_EQ(files.size(), 2U);
    EXPECT_EQ(files[1].path, root / "a.safetensors");
    EXPECT_EQ(files[1].size_bytes, fs::file_size(root / "a.safetensors"));
}

}  // namespace
}  // namespace tavik::local_models::discovery
