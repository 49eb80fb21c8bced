#include "local_models/discovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::local_models::discovery::ModelFileInspection);

namespace tavik::local_models::discovery {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> refuse(std::string message) { return std::unexpected(std::move(message)); }

std::string shown(const fs::path& path) { return utils::lossy_utf8(path.native()); }

// Bits per element of every data type the format defines.
std::optional<std::uint64_t> dtype_bits(const std::string& dtype) {
    static const std::map<std::string, std::uint64_t, std::less<>> bits = {
        {"F4", 4},           {"F6_E2M3", 6},      {"F6_E3M2", 6},     {"BOOL", 8},        {"U8", 8},
        {"I8", 8},           {"F8_E5M2", 8},      {"F8_E4M3", 8},     {"F8_E8M0", 8},     {"F8_E4M3FNUZ", 8},
        {"F8_E5M2FNUZ", 8},  {"I16", 16},         {"U16", 16},        {"F16", 16},        {"BF16", 16},
        {"I32", 32},         {"U32", 32},         {"F32", 32},        {"I64", 64},        {"U64", 64},
        {"F64", 64},         {"C64", 64},
    };
    const auto it = bits.find(dtype);
    if (it == bits.end()) return std::nullopt;
    return it->second;
}

bool read_exact(int fd, char* out, std::size_t length, std::string& error) {
    while (length > 0) {
        const ssize_t n = ::read(fd, out, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        if (n == 0) {
            error = "unexpected end of file";
            return false;
        }
        out += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// The reader keeps the last value of a repeated key; the format forbids
// repeats, so each object's keys are watched while it is read.
nlohmann::json parse_without_repeats(const std::string& text, std::string& error) {
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    nlohmann::json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) open_objects.emplace_back();
        if (event == E::object_end && !open_objects.empty()) open_objects.pop_back();
        if (event == E::key && !open_objects.empty() && !open_objects.back().insert(value.get<std::string>()).second) {
            repeated = true;
        }
        return true;
    };
    try {
        nlohmann::json parsed = nlohmann::json::parse(text, watch);
        if (repeated) {
            error = "Duplicate safetensors header key";
            return nullptr;
        }
        return parsed;
    } catch (const nlohmann::json::exception& e) {
        error = e.what();
        return nullptr;
    }
}

std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> tensor_range(const nlohmann::json& tensor) {
    const nlohmann::json* dtype = tensor.is_object() && tensor.contains("dtype") ? &tensor["dtype"] : nullptr;
    if (dtype == nullptr || !dtype->is_string()) return refuse("Missing tensor dtype");
    const auto bits_per = dtype_bits(dtype->get<std::string>());
    if (!bits_per) return refuse("Unrecognized tensor dtype");
    const auto shape = tensor.find("shape");
    if (shape == tensor.end() || !shape->is_array()) return refuse("Missing tensor shape");
    std::uint64_t elements = 1;
    for (const nlohmann::json& dim : *shape) {
        if (!dim.is_number_unsigned()) return refuse("Tensor dimensions must be unsigned integers");
    }
    for (const nlohmann::json& dim : *shape) {
        const std::uint64_t d = dim.get<std::uint64_t>();
        if (d != 0 && elements > UINT64_MAX / d) return refuse("Tensor shape overflows");
        elements *= d;
    }
    if (elements != 0 && *bits_per > UINT64_MAX / elements) return refuse("Tensor byte size overflows");
    const std::uint64_t bits = elements * *bits_per;
    if (bits % 8 != 0) return refuse("Sub-byte tensor is not byte aligned");
    const auto offsets = tensor.find("data_offsets");
    if (offsets == tensor.end() || !offsets->is_array()) return refuse("Missing tensor offsets");
    if (offsets->size() != 2) return refuse("Tensor offsets require two integers");
    if (!(*offsets)[0].is_number_unsigned()) return refuse("Invalid tensor start offset");
    if (!(*offsets)[1].is_number_unsigned()) return refuse("Invalid tensor end offset");
    const auto start = (*offsets)[0].get<std::uint64_t>();
    const auto end = (*offsets)[1].get<std::uint64_t>();
    if (end < start || end - start != bits / 8) return refuse("Tensor byte count does not match dtype and shape");
    return std::pair{start, end};
}

}  // namespace

bool is_model_path(const fs::path& path) {
    std::string extension = path.extension().string();
    if (extension.empty()) return false;
    extension.erase(0, 1);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return extension == "safetensors";
}

std::expected<void, std::string> reject_linked_ancestors(const fs::path& path) {
    fs::path absolute = path;
    if (absolute.is_relative()) {
        std::error_code ec;
        const fs::path here = fs::current_path(ec);
        if (ec) return refuse(ec.message());
        absolute = here / path;
    }
    for (fs::path at = absolute;; at = at.parent_path()) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            return refuse(fmt::format("Cannot inspect path {}: {}", shown(at), std::strerror(errno)));
        }
        if (S_ISLNK(st.st_mode)) return refuse(fmt::format("Linked model paths are not supported: {}", shown(at)));
        if (at == at.parent_path()) break;
    }
    return {};
}

std::expected<std::pair<std::uint64_t, std::vector<std::string>>, std::string> inspect_header(int fd,
                                                                                              std::uint64_t file_size) {
    std::string error;
    unsigned char length_bytes[8];
    if (!read_exact(fd, reinterpret_cast<char*>(length_bytes), 8, error)) {
        return refuse("Incomplete safetensors length: " + error);
    }
    std::uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | length_bytes[i];
    if (n < 1 || n > kMaxHeaderBytes) return refuse("Safetensors header must be between 1 byte and 16 MiB");
    if (file_size < 8 || file_size - 8 < n) return refuse("Incomplete safetensors header");
    const std::uint64_t payload = file_size - 8 - n;
    std::string header(static_cast<std::size_t>(n), '\0');
    if (!read_exact(fd, header.data(), header.size(), error)) return refuse("Incomplete safetensors header: " + error);
    if (header.front() != '{') return refuse("Safetensors header must start with an object");
    const nlohmann::json table = parse_without_repeats(header, error);
    if (!error.empty()) return refuse("Invalid safetensors JSON: " + error);
    if (!table.is_object()) return refuse("Safetensors header must start with an object");

    std::set<std::string> dtypes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const auto& [name, value] : table.items()) {
        if (name == "__metadata__") {
            if (!value.is_object()) return refuse("Safetensors metadata must contain string values");
            for (const auto& entry : value) {
                if (!entry.is_string()) return refuse("Safetensors metadata must contain string values");
            }
            continue;
        }
        auto range = tensor_range(value);
        if (!range) return refuse(fmt::format("Tensor {}: {}", name, range.error()));
        dtypes.insert(value["dtype"].get<std::string>());
        ranges.push_back(*range);
    }
    if (ranges.empty()) return refuse("Safetensors file contains no tensors");
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t expected = 0;
    for (const auto& [start, end] : ranges) {
        if (start != expected || end > payload) return refuse("Tensor offsets overlap, contain gaps, or exceed file payload");
        expected = end;
    }
    if (expected != payload) return refuse("Tensor offsets do not cover file payload");
    return std::pair{static_cast<std::uint64_t>(ranges.size()), std::vector<std::string>(dtypes.begin(), dtypes.end())};
}

std::expected<ModelFileInspection, std::string> inspect_model_file(const fs::path& path) {
    if (auto ok = reject_linked_ancestors(path); !ok) return std::unexpected(ok.error());
    if (!is_model_path(path)) return refuse("Only .safetensors files can be inspected");
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) return refuse("Cannot resolve model path: " + ec.message());
    const int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return refuse(std::string("Cannot open model file: ") + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(std::string("Cannot inspect model file: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse("Model path must be a regular file");
    if (canonical.filename().empty()) return refuse("Model file name is missing");

    ModelFileInspection inspection;
    inspection.path = shown(canonical);
    inspection.file_name = shown(canonical.filename());
    inspection.size_bytes = static_cast<std::uint64_t>(st.st_size);
    // A bad header is a finding about the file, not a failure of the scan.
    auto header = inspect_header(fd, inspection.size_bytes);
    if (header) {
        inspection.tensor_count = header->first;
        inspection.dtypes = std::move(header->second);
    } else {
        inspection.error = std::move(header.error());
    }
    return inspection;
}

std::expected<std::vector<ModelFileInspection>, std::string> discover_model_files(const std::vector<fs::path>& roots) {
    if (roots.size() > kMaxRoots) return refuse("Model scan root limit exceeded");
    // Paths compare component by component, so a folder's entries follow it
    // and the walk is depth first in sorted order.
    std::map<fs::path, int> pending;
    for (const fs::path& root : roots) {
        if (auto ok = reject_linked_ancestors(root); !ok) return std::unexpected(ok.error());
        std::error_code ec;
        fs::path canonical = fs::canonical(root, ec);
        if (ec) return refuse(fmt::format("Cannot resolve model root {}: {}", shown(root), ec.message()));
        pending.emplace(std::move(canonical), 0);
    }
    std::size_t items = roots.size();
    std::map<fs::path, int> visited;
    std::set<fs::path> found;
    while (!pending.empty()) {
        auto [path, depth] = *pending.begin();
        pending.erase(pending.begin());
        if (auto seen = visited.find(path); seen != visited.end() && seen->second <= depth) continue;
        visited[path] = depth;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            return refuse(fmt::format("Cannot inspect {}: {}", shown(path), std::strerror(errno)));
        }
        if (S_ISDIR(st.st_mode) && depth <= kMaxListedDepth) {
            std::error_code ec;
            fs::directory_iterator it(path, ec);
            if (ec) return refuse(fmt::format("Cannot scan {}: {}", shown(path), ec.message()));
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (items >= kMaxItems) return refuse("Model scan entry limit exceeded; select a smaller folder");
                const fs::path entry = it->path();
                auto [slot, inserted] = pending.emplace(entry, depth + 1);
                if (!inserted && slot->second > depth + 1) slot->second = depth + 1;
                ++items;
            }
            if (ec) return refuse("Cannot read model directory entry: " + ec.message());
        } else if (S_ISREG(st.st_mode) && is_model_path(path)) {
            std::error_code ec;
            fs::path canonical = fs::canonical(path, ec);
            if (ec) return refuse(ec.message());
            found.insert(std::move(canonical));
        }
    }
    std::vector<ModelFileInspection> inspections;
    for (const fs::path& file : found) {
        auto inspected = inspect_model_file(file);
        if (!inspected) return std::unexpected(inspected.error());
        inspections.push_back(std::move(*inspected));
    }
    return inspections;
}

DiscoverModelFiles discoverer(std::vector<fs::path> roots) {
    return [roots = std::move(roots)]() -> std::expected<std::vector<DiscoveredModelFile>, std::string> {
        auto inspections = discover_model_files(roots);
        if (!inspections) return std::unexpected(inspections.error());
        std::vector<DiscoveredModelFile> files;
        files.reserve(inspections->size());
        for (ModelFileInspection& inspection : *inspections) {
            files.push_back({fs::path(inspection.path), inspection.size_bytes, std::move(inspection.error)});
        }
        return files;
    };
}

}  // namespace tavik::local_models::discovery
