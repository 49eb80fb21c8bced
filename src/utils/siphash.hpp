#pragma once
// SipHash-1-3 with both keys zero: one compression round per 8-byte word and
// three finalisation rounds. Fast and the same in every process, for
// identities that are compared across runs (not for hostile input).
//
//   utils::SipHash13 h;
//   h.write_le<std::uint32_t>(7);
//   h.write("text");
//   std::uint64_t id = h.finish();
//
// How the bytes are cut into writes does not change the result.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace tavik::utils {

class SipHash13 {
public:
    void write(const void* data, std::size_t size) {
        // An empty view may carry no data pointer, which memcpy must not see.
        if (size == 0) return;
        const auto* p = static_cast<const unsigned char*>(data);
        total_ += size;
        if (pending_ > 0) {
            const std::size_t take = size < 8 - pending_ ? size : 8 - pending_;
            std::memcpy(tail_ + pending_, p, take);
            pending_ += take;
            p += take;
            size -= take;
            if (pending_ < 8) return;
            compress(load_le(tail_, 8));
            pending_ = 0;
        }
        const std::size_t whole = size & ~std::size_t{7};
        compress_words(p, whole);
        p += whole;
        size -= whole;
        if (size > 0) std::memcpy(tail_, p, size);
        pending_ = size;
    }
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    void write_u8(std::uint8_t v) { write(&v, 1); }

    // An integer at its own width, little-endian.
    template <class T>
        requires std::is_integral_v<T>
    void write_le(T value) {
        unsigned char bytes[sizeof(T)];
        using U = std::make_unsigned_t<T>;
        const U u = static_cast<U>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(u >> (8 * i));
        write(bytes, sizeof(T));
    }

    // The hash of everything written so far; the hasher itself is unchanged.
    std::uint64_t finish() const {
        SipHash13 s = *this;
        const std::uint64_t last = load_le(s.tail_, s.pending_) | (static_cast<std::uint64_t>(s.total_ & 0xFF) << 56);
        s.compress(last);
        s.v2_ ^= 0xFF;
        for (int i = 0; i < 3; ++i) s.round();
        return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
    }

private:
    static std::uint64_t load_le(const unsigned char* bytes, std::size_t n) {
        std::uint64_t value = 0;
        if (n == 8 && std::endian::native == std::endian::little) {
            std::memcpy(&value, bytes, 8);
            return value;
        }
        for (std::size_t i = 0; i < n; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
        return value;
    }
    static void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void round() { sip_round(v0_, v1_, v2_, v3_); }
    void compress(std::uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }
    // The long run of whole words, with the state in locals: the input is
    // read through a byte pointer, which may alias the members, so working
    // on them directly would store and reload all four on every word when
    // the hasher is not a local of the caller.
    void compress_words(const unsigned char* p, std::size_t size) {
        std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
        for (const unsigned char* end = p + size; p != end; p += 8) {
            std::uint64_t m;
            std::memcpy(&m, p, 8);
            if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
            v3 ^= m;
            sip_round(v0, v1, v2, v3);
            v0 ^= m;
        }
        v0_ = v0;
        v1_ = v1;
        v2_ = v2;
        v3_ = v3;
    }

    // The initial state for the key 0, 0.
    std::uint64_t v0_ = 0x736f6d6570736575ULL;
    std::uint64_t v1_ = 0x646f72616e646f6dULL;
    std::uint64_t v2_ = 0x6c7967656e657261ULL;
    std::uint64_t v3_ = 0x7465646279746573ULL;
    unsigned char tail_[8] = {};
    std::size_t pending_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace tavik::utils
