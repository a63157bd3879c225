// What the work costs with no archive code at all, on the same data: zlib's
// inflate, deflate and CRC-32, memcpy, stdio and read ("limit"); and
// libdeflate's whole-buffer decompression, compression and CRC-32, with for
// stored data the one read or write of the plain host, a system call
// ("limit_libdeflate").
#include <fcntl.h>
#include <libdeflate.h>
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
    // The zeroed structure makes zlib use its default allocator. Negative window bits expect a raw
    // stream, the form raw_deflate() produces.
    z_stream zs = z_stream();
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return 0;
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    // With a null buffer crc32() returns its starting value.
    uLong crc = crc32(0, 0, 0);
    int rc = Z_OK;
    // Any result but Z_OK ends the loop, the regular end of the stream as well as an error; the
    // return statement tells them apart. When the output fills exactly, one more pass may be
    // needed to see the end, and sink then gets 0 bytes.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(out);
        zs.avail_out = static_cast<uInt>(chunk);
        rc = inflate(&zs, Z_SYNC_FLUSH);
        size_t got = chunk - zs.avail_out;
        crc = crc32(crc, reinterpret_cast<Bytef*>(out), static_cast<uInt>(got));
        // The next pass overwrites out, so sink must be done with the bytes when it returns.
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
            // The result is handed to DoNotOptimize so that the compiler cannot drop work whose
            // outcome nobody reads.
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
        // For stored data the least possible work is one copy and one checksum; no file is read
        // here.
        memcpy(buffer.get(), c.big.data(), kBigSize);
        benchmark::DoNotOptimize(crc32(0, reinterpret_cast<Bytef*>(buffer.get()), kBigSize));
        // Makes the compiler treat the copied bytes as observed, so that the copy is really
        // carried out in each iteration.
        benchmark::ClobberMemory();
    }
}

void extract_file_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out("out-limit.bin");
    char chunk[kFileChunk];
    for (auto _ : state) {
        FILE* f = fopen(out.c_str(), "wb");
        // The chunk size is the one the libzip version uses, so both write the file in pieces of
        // at most 64 KiB.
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
    // Callers pass the same vector again and again. Its size is already right from the second call
    // on, so only the first one allocates.
    out.resize(deflateBound(&zs, size));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(data),
                                   static_cast<uInt>(size)));
    // total_out is a plain field of zs and still readable after deflateEnd(). out itself keeps its
    // full bound size, so only this count tells how many bytes are compressed data.
    return zs.total_out;
}

// Compression and checksum only: the result stays in memory and no file is written.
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
        // The checksum makes a pass of its own over the data before the write, as a stored entry
        // needs a CRC-32 too.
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
    // The whole file is read into this block before compression starts. It is allocated outside
    // the loop and so not timed.
    std::unique_ptr<char[]> block(new char[kBigSize]);
    for (auto _ : state) {
        FILE* in = fopen(c.big_file.c_str(), "rb");
        benchmark::DoNotOptimize(fread(block.get(), 1, kBigSize, in));
        fclose(in);
        benchmark::DoNotOptimize(deflate_block(block.get(), kBigSize, out));
    }
}

// libdeflate's rows: one compressor and one decompressor for the run, as
// pakton keeps one per writer and per reader.
struct Libdeflate {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    ~Libdeflate() {
        libdeflate_free_compressor(compressor);
        libdeflate_free_decompressor(decompressor);
    }
    // Decompresses the whole stream into out and gives its CRC-32, 0 on a
    // damaged stream.
    uint32_t inflate(const std::vector<unsigned char>& in, char* out, size_t size) const {
        if (libdeflate_deflate_decompress(decompressor, in.data(), in.size(), out, size, 0) !=
            LIBDEFLATE_SUCCESS)
            return 0;
        return libdeflate_crc32(0, out, size);
    }
    // Compresses data into out, resized to the bound, and takes its CRC-32.
    size_t deflate(const char* data, size_t size, std::vector<unsigned char>& out) const {
        out.resize(libdeflate_deflate_compress_bound(compressor, size));
        const size_t n =
            libdeflate_deflate_compress(compressor, data, size, out.data(), out.size());
        benchmark::DoNotOptimize(libdeflate_crc32(0, data, size));
        return n;
    }
};

// One read or write of the whole, as the plain host makes it.
bool read_whole(const std::string& path, char* out, size_t size) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool ok = read(fd, out, size) == static_cast<ssize_t>(size);
    close(fd);
    return ok;
}

bool write_whole(const std::string& path, const char* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = write(fd, data, size) == static_cast<ssize_t>(size);
    return close(fd) == 0 && ok;
}

void ld_extract_all_by_name(benchmark::State& state) {
    const Corpus& c = corpus();
    const Libdeflate ld;
    char buffer[kSmallSize];
    for (auto _ : state)
        for (size_t i = 0; i < kSmallCount; ++i)
            benchmark::DoNotOptimize(ld.inflate(c.small_deflate[i], buffer, sizeof buffer));
}

void ld_extract_deflated_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    const Libdeflate ld;
    std::unique_ptr<char[]> buffer(new char[kBigSize]);
    for (auto _ : state)
        benchmark::DoNotOptimize(ld.inflate(c.big_deflate, buffer.get(), kBigSize));
}

// Where the stored archive's one entry's data begins: behind its local
// header's name and extra field. 0 when the header cannot be read.
off_t stored_data_offset(const std::string& archive) {
    unsigned char header[30];
    const int fd = open(archive.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    const bool ok = read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
    close(fd);
    if (!ok) return 0;
    return 30 + (header[26] | header[27] << 8) + (header[28] | header[29] << 8);
}

// The entry's bytes in the archive itself, with one pread: a copy of them in
// a file of its own, written in one go, sits in the page cache in larger
// pieces than the archive minizip wrote in 4 KiB and 60 KiB steps, and reads
// some 2 ms faster, which no reader of the archive gets.
void ld_extract_stored_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    std::unique_ptr<char[]> buffer(new char[kBigSize]);
    const off_t at = stored_data_offset(c.big_stored_zip);
    if (at == 0) state.SkipWithError("no local header");
    for (auto _ : state) {
        const int fd = open(c.big_stored_zip.c_str(), O_RDONLY);
        const bool ok = fd >= 0 &&
                        pread(fd, buffer.get(), kBigSize, at) == static_cast<ssize_t>(kBigSize);
        if (fd >= 0) close(fd);
        if (!ok) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(libdeflate_crc32(0, buffer.get(), kBigSize));
        benchmark::ClobberMemory();
    }
    if (memcmp(buffer.get(), c.big.data(), kBigSize) != 0) state.SkipWithError("wrong content");
}

void ld_extract_file_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    const Libdeflate ld;
    const std::string out = c.out("out-limit-libdeflate.bin");
    std::unique_ptr<char[]> buffer(new char[kBigSize]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ld.inflate(c.big_deflate, buffer.get(), kBigSize));
        if (!write_whole(out, buffer.get(), kBigSize)) state.SkipWithError("write failed");
    }
}

void ld_write_10000_small(benchmark::State& state) {
    const Corpus& c = corpus();
    const Libdeflate ld;
    std::vector<unsigned char> out;
    for (auto _ : state)
        for (size_t i = 0; i < kSmallCount; ++i)
            benchmark::DoNotOptimize(ld.deflate(c.small[i].data(), kSmallSize, out));
}

void ld_write_stored_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out("write-limit-libdeflate.bin");
    for (auto _ : state) {
        benchmark::DoNotOptimize(libdeflate_crc32(0, c.big.data(), kBigSize));
        if (!write_whole(out, c.big.data(), kBigSize)) state.SkipWithError("write failed");
    }
}

void ld_write_deflated_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    const Libdeflate ld;
    std::vector<unsigned char> out;
    for (auto _ : state) benchmark::DoNotOptimize(ld.deflate(c.big.data(), kBigSize, out));
}

void ld_add_file_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    const Libdeflate ld;
    std::vector<unsigned char> out;
    std::unique_ptr<char[]> block(new char[kBigSize]);
    for (auto _ : state) {
        if (!read_whole(c.big_file, block.get(), kBigSize)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(ld.deflate(block.get(), kBigSize, out));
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

    add("extract_all_by_name", "limit_libdeflate", ld_extract_all_by_name);
    add("extract_deflated_64m", "limit_libdeflate", ld_extract_deflated_64m);
    add("extract_stored_64m", "limit_libdeflate", ld_extract_stored_64m);
    add("extract_file_64m", "limit_libdeflate", ld_extract_file_64m);
    add("write_10000_small", "limit_libdeflate", ld_write_10000_small);
    add("write_stored_64m", "limit_libdeflate", ld_write_stored_64m);
    add("write_deflated_64m", "limit_libdeflate", ld_write_deflated_64m);
    add("add_file_64m", "limit_libdeflate", ld_add_file_64m);
}

}  // namespace bench
