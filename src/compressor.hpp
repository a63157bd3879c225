// What turns an entry's content into the bytes the archive stores, for the
// entry writer (entry_writer.hpp): content goes in piece by piece, output
// comes out through a sink as it is ready.
#ifndef PAKTON_COMPRESSOR_HPP
#define PAKTON_COMPRESSOR_HPP

#include <stdint.h>

namespace qarv {
namespace pakton_ns {

// Takes a compressor's output, in order.
class CompressedSink {
public:
    // Takes size bytes (size > 0); false when they could not be written, and
    // the compressor then stops.
    virtual bool Put(const char* data, uint32_t size) noexcept = 0;

protected:
    ~CompressedSink() = default;
};

// One entry's stream. No member throws.
class Compressor {
public:
    virtual ~Compressor() = default;
    // Compresses the next size bytes of content, handing the output that is
    // ready to sink; false when a Put failed.
    virtual bool Add(const char* data, uint32_t size, CompressedSink& sink) noexcept = 0;
    // Ends the stream, handing the rest of the output to sink; false when a
    // Put failed. Nothing may be added afterwards.
    virtual bool Finish(CompressedSink& sink) noexcept = 0;
    // Whether the content is text, as zlib's deflate judges it from its
    // first block (ZIP's internal "text" attribute). Known before the first
    // Put, so that the entry can be started with it, and after Finish.
    virtual bool Text() const noexcept = 0;
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_COMPRESSOR_HPP
