// What the work costs with no archive code at all: zlib's inflate, deflate
// and CRC-32, memcpy, stdio and read, on the same data.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include <zlib.h>

#include "corpus.hpp"
#include "workloads.hpp"

namespace bench {

namespace {

// Inflates one raw stream into out, chunk bytes at a time, handing each
// chunk to sink; returns the CRC-32 of everything, or 0 on a damaged stream.
template <typename Sink>
uLong inflate_raw(const std::vector<unsigned char>& in, char* out, size_t chunk, Sink sink) {
    z_stream zs = z_stream();
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return 0;
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    uLong crc = crc32(0, 0, 0);
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(out);
        zs.avail_out = static_cast<uInt>(chunk);
        rc = inflate(&zs, Z_SYNC_FLUSH);
        size_t got = chunk - zs.avail_out;
        crc = crc32(crc, reinterpret_cast<Bytef*>(out), static_cast<uInt>(got));
        sink(out, got);
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? crc : 0;
}

void extract_all_by_name(benchmark::State& state) {
    const Corpus& c = corpus();
    char buffer[kSmallSize];
    for (auto _ : state)
        for (size_t i = 0; i < kSmallCount; ++i) {
            benchmark::DoNotOptimize(inflate_raw(c.small_deflate[i], buffer, sizeof buffer,
                                                 [](const char*, size_t) {}));
        }
}

void extract_deflated_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    std::unique_ptr<char[]> buffer(new char[kBigSize]);
    for (auto _ : state)
        benchmark::DoNotOptimize(inflate_raw(c.big_deflate, buffer.get(), kBigSize,
                                             [](const char*, size_t) {}));
}

void extract_stored_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    std::unique_ptr<char[]> buffer(new char[kBigSize]);
    for (auto _ : state) {
        memcpy(buffer.get(), c.big.data(), kBigSize);
        benchmark::DoNotOptimize(crc32(0, reinterpret_cast<Bytef*>(buffer.get()), kBigSize));
        benchmark::ClobberMemory();
    }
}

void extract_file_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out("out-limit.bin");
    char chunk[kFileChunk];
    for (auto _ : state) {
        FILE* f = fopen(out.c_str(), "wb");
        benchmark::DoNotOptimize(inflate_raw(c.big_deflate, chunk, sizeof chunk,
                                             [f](const char* p, size_t n) { fwrite(p, 1, n, f); }));
        fclose(f);
    }
}

// Into a sink that keeps nothing: inflate and CRC-32 through one chunk of
// ExtractTo's largest piece.
void extract_to_deflated_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    std::unique_ptr<char[]> buffer(new char[kSinkPiece]);
    char* const chunk = buffer.get();
    for (auto _ : state)
        benchmark::DoNotOptimize(inflate_raw(c.big_deflate, chunk, kSinkPiece,
                                             [](const char*, size_t) {}));
}

// The stored archive read as the plain host reads it, a read system call per
// piece of ExtractTo's, with the CRC-32 of what comes.
void extract_to_stored_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    std::unique_ptr<char[]> buffer(new char[kSinkPiece]);
    char* const chunk = buffer.get();
    for (auto _ : state) {
        const int fd = open(c.big_stored_zip.c_str(), O_RDONLY);
        uLong crc = crc32(0, 0, 0);
        ssize_t got;
        while ((got = read(fd, chunk, kSinkPiece)) > 0)
            crc = crc32(crc, reinterpret_cast<Bytef*>(chunk), static_cast<uInt>(got));
        close(fd);
        benchmark::DoNotOptimize(crc);
    }
}

// deflate and CRC-32 of one block, the compressed bytes left in out.
size_t deflate_block(const char* data, size_t size, std::vector<unsigned char>& out) {
    z_stream zs = z_stream();
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&zs, size));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(data),
                                   static_cast<uInt>(size)));
    return zs.total_out;
}

void write_10000_small(benchmark::State& state) {
    const Corpus& c = corpus();
    std::vector<unsigned char> out;
    for (auto _ : state)
        for (size_t i = 0; i < kSmallCount; ++i)
            benchmark::DoNotOptimize(deflate_block(c.small[i].data(), kSmallSize, out));
}

void write_stored_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out("write-limit.bin");
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(c.big.data()), kBigSize));
        FILE* f = fopen(out.c_str(), "wb");
        fwrite(c.big.data(), 1, kBigSize, f);
        fclose(f);
    }
}

void write_deflated_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    std::vector<unsigned char> out;
    for (auto _ : state) benchmark::DoNotOptimize(deflate_block(c.big.data(), kBigSize, out));
}

void add_file_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    std::vector<unsigned char> out;
    std::unique_ptr<char[]> block(new char[kBigSize]);
    for (auto _ : state) {
        FILE* in = fopen(c.big_file.c_str(), "rb");
        benchmark::DoNotOptimize(fread(block.get(), 1, kBigSize, in));
        fclose(in);
        benchmark::DoNotOptimize(deflate_block(block.get(), kBigSize, out));
    }
}

}  // namespace

void register_limits() {
    add("extract_all_by_name", "limit", extract_all_by_name);
    add("extract_deflated_64m", "limit", extract_deflated_64m);
    add("extract_stored_64m", "limit", extract_stored_64m);
    add("extract_file_64m", "limit", extract_file_64m);
    add("extract_to_deflated_64m", "limit", extract_to_deflated_64m);
    add("extract_to_stored_64m", "limit", extract_to_stored_64m);
    add("write_10000_small", "limit", write_10000_small);
    add("write_stored_64m", "limit", write_stored_64m);
    add("write_deflated_64m", "limit", write_deflated_64m);
    add("add_file_64m", "limit", add_file_64m);
}

}  // namespace bench
