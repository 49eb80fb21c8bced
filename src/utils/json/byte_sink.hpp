#pragma once
// Where streamed JSON text goes when it is not kept: a hasher, a socket …
//
//   struct Counter : json::ByteSink {
//       std::size_t n = 0;
//       void write(std::string_view bytes) override { n += bytes.size(); }
//   };
//   Counter c;
//   json::write_text(c, record);   // c.n == to_text(record)->size()
//
// The bytes arrive in order, in pieces of no particular size; together they
// are exactly the text the string writers produce.

#include <string_view>

namespace tavik::json {

class ByteSink {
public:
    virtual void write(std::string_view bytes) = 0;

protected:
    ByteSink() = default;
    ByteSink(const ByteSink&) = default;
    ByteSink& operator=(const ByteSink&) = default;
    ~ByteSink() = default;
};

}  // namespace tavik::json
