// zlib's raw Deflate stream as a Compressor, at zlib's default level with the
// parameters minizip uses: the bytes an entry deflated by minizip itself gets.
#ifndef PAKTON_ZLIB_DEFLATER_HPP
#define PAKTON_ZLIB_DEFLATER_HPP

#include <zlib.h>

#include <memory>

#include "compressor.hpp"

namespace qarv {
namespace pakton_ns {

class ZlibDeflater : public Compressor {
public:
    // Throws std::bad_alloc when zlib's state or the output buffer cannot
    // be had; zlib allocates through operator new.
    ZlibDeflater();
    ~ZlibDeflater() override;
    ZlibDeflater(const ZlibDeflater&) = delete;
    ZlibDeflater& operator=(const ZlibDeflater&) = delete;

    bool Add(const char* data, uint32_t size, CompressedSink& sink) noexcept override;
    bool Finish(CompressedSink& sink) noexcept override;
    bool Text() const noexcept override;

private:
    // Runs deflate over what next_in holds with flush, handing out each
    // buffer of output; true when the sink took them all.
    bool Run(int flush, CompressedSink& sink) noexcept;

    std::unique_ptr<char[]> out_;
    z_stream stream_;
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_ZLIB_DEFLATER_HPP
