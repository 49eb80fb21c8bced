#pragma once
// The closed vocabulary of ComfyUI node classes a recipe graph may use: for
// each class its required and optional inputs, what each input accepts, and
// the socket types of its outputs. Fixed in code; no file, setting or
// package extends it, so a graph can ask the runtime for nothing that was
// not reviewed here.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tavik::local_models::operator_schema {

// Stored and compared as small integer codes.
enum class Socket : std::uint8_t {
    Model = 0,
    Clip = 1,
    Vae = 2,
    Conditioning = 3,
    Latent = 4,
    Noise = 5,
    Guider = 6,
    Sampler = 7,
    Sigmas = 8,
    Image = 9,
    Mask = 10,
    Audio = 11,
    Video = 12,
    ModelPatch = 13,
    Float = 14,
    Int = 15,
    AudioEncoder = 16,
    AudioEncoderOutput = 17,
    LatentUpscaleModel = 18,
};

enum class InputKind : std::uint8_t {
    Link,              // socket
    Choice,            // values: the allowed strings
    Number,            // min, max, integer
    NumberOrRequest,   // min, max, integer, or the request placeholder `request`
    Flag,              // a boolean
    Request,           // values: the request names accepted
    OutputPrefix,      // the request placeholder "output_prefix"
    TextOrRequest,     // bounded text, or the request placeholder `request`
    RequestOrDerived,  // the request placeholder `request` or the derived one `derived`
    Derived,           // the derived placeholder `derived`
    Artifact,          // values: the artifact roles accepted
    NumberList,        // digits, spaces, ",", "-" and "."
};

struct InputSpec {
    std::string_view name;
    InputKind kind = InputKind::Link;
    Socket socket = Socket::Model;
    double min = 0;
    double max = 0;
    bool integer = false;
    std::span<const std::string_view> values{};
    std::string_view request{};
    std::string_view derived{};
    // A numbered family: `name` is the prefix, and the names are the prefix
    // followed by `first` … `last` written in decimal without leading zeros.
    std::uint8_t first = 0;
    std::uint8_t last = 0;

    bool is_family() const { return last != 0 || first != 0; }
    bool names(std::string_view input) const;
};

struct ClassSpec {
    std::string_view name;
    std::span<const InputSpec> required;
    std::span<const InputSpec> optional;
    std::span<const Socket> outputs;
};

// The class record of an exact, case-sensitive class name.
const ClassSpec* schema(std::string_view class_name);
// The input of a class by its name, required or optional.
const InputSpec* input_of(const ClassSpec& spec, std::string_view input);

}  // namespace tavik::local_models::operator_schema
