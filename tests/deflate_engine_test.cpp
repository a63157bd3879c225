// The whole-buffer Deflate engine against zlib: its CRC-32 gives zlib's
// values, what it compresses zlib inflates back, what zlib deflates it
// inflates back, and for a damaged stream, or a buffer of another size, it
// says "fall back" unless its bytes are the very ones zlib gives.
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdint.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "deflate_engine.hpp"
#include "failing_allocator.hpp"

namespace {

using qarv::pakton_ns::crc32_of;
using qarv::pakton_ns::judged_text;
using qarv::pakton_ns::WholeDeflater;
using qarv::pakton_ns::WholeInflater;

const bool kLibdeflate = PAKTON_LIBDEFLATE != 0;

std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// Words from a small vocabulary, with now and then a random byte: what
// Deflate finds both matches and literals in.
std::string mixed_bytes(size_t size, unsigned seed) {
    static const char* const words[] = {"archive ", "entry ", "deflate ", "host ", "\n", "0x1F "};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < size) {
        if (gen() % 8 == 0) {
            s += static_cast<char>(gen());
        } else {
            s += words[gen() % 6];
        }
    }
    s.resize(size);
    return s;
}

struct Input {
    const char* name;
    std::string bytes;
};

std::vector<Input> inputs() {
    return {{"empty", ""},
            {"one byte", "x"},
            {"zeros", std::string(1 << 20, '\0')},
            {"random", random_bytes(200000, 1)},
            {"mixed", mixed_bytes(300000, 2)},
            {"text", std::string(70000, 'a') + "the end\n"}};
}

// zlib's raw Deflate at the writer's level, memory level and strategy.
std::string zlib_deflate(const std::string& in) {
    z_stream s = {};
    EXPECT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                           Z_DEFAULT_STRATEGY),
              Z_OK);
    std::string out(deflateBound(&s, static_cast<uLong>(in.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// zlib's raw inflate of the whole stream into a buffer of `size` bytes, as
// the reader's zlib path takes it: true when the stream ended and filled
// exactly that much.
bool zlib_inflate(const std::string& in, size_t size, std::string* out) {
    z_stream s = {};
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return false;
    out->assign(size + 1, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
    s.avail_out = static_cast<uInt>(out->size());
    const int status = inflate(&s, Z_FINISH);
    const uLong produced = s.total_out;
    inflateEnd(&s);
    out->resize(produced);
    return status == Z_STREAM_END && produced == size;
}

uint32_t zlib_crc(const std::string& b) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(b.data()),
                                       static_cast<uInt>(b.size())));
}

TEST(DeflateEngine, CrcIsZlibsInOneGoAndCarriedOn) {
    EXPECT_EQ(crc32_of(0, "123456789", 9), 0xCBF43926u);
    for (const Input& input : inputs()) {
        SCOPED_TRACE(input.name);
        const std::string& b = input.bytes;
        const uint32_t expected = zlib_crc(b);
        EXPECT_EQ(crc32_of(0, b.data(), b.size()), expected);
        const size_t half = b.size() / 2;
        EXPECT_EQ(crc32_of(crc32_of(0, b.data(), half), b.data() + half, b.size() - half),
                  expected);
    }
}

TEST(DeflateEngine, CompressedBuffersInflateWithZlib) {
    WholeDeflater deflater;
    // One compressor for all: each buffer compresses as if alone.
    for (const Input& input : inputs()) {
        SCOPED_TRACE(input.name);
        std::unique_ptr<char[]> out;
        size_t out_size = 0;
        const bool done =
            deflater.Compress(input.bytes.data(), input.bytes.size(), &out, &out_size);
        ASSERT_EQ(done, kLibdeflate);
        if (!done) {
            EXPECT_FALSE(out);
            continue;
        }
        std::string back;
        EXPECT_TRUE(zlib_inflate(std::string(out.get(), out_size), input.bytes.size(), &back));
        EXPECT_EQ(back, input.bytes);
    }
}

TEST(DeflateEngine, ZlibStreamsDecompressWhole) {
    WholeInflater inflater;
    for (const Input& input : inputs()) {
        SCOPED_TRACE(input.name);
        const std::string stream = zlib_deflate(input.bytes);
        const uint32_t crc = zlib_crc(input.bytes);
        std::string out(input.bytes.size(), '\x55');
        ASSERT_EQ(inflater.Decompress(stream.data(), stream.size(), &out[0], out.size(), crc),
                  kLibdeflate);
        if (kLibdeflate) {
            EXPECT_EQ(out, input.bytes);
        }
        // Bytes behind the stream's end, as where the recorded compressed
        // size runs on, are not read.
        const std::string padded = stream + "trailing bytes";
        EXPECT_EQ(inflater.Decompress(padded.data(), padded.size(), &out[0], out.size(), crc),
                  kLibdeflate);
    }
}

// A buffer of another size than the stream's, another CRC-32, and streams
// that are no stream: each falls back.
TEST(DeflateEngine, AnythingButTheExactStreamFallsBack) {
    const std::string content = mixed_bytes(100000, 3);
    const std::string stream = zlib_deflate(content);
    const uint32_t crc = zlib_crc(content);
    std::string flipped_type = stream;
    flipped_type[0] = static_cast<char>(flipped_type[0] | 0x06);  // block type 3, reserved
    struct Case {
        const char* name;
        std::string in;
        size_t out_size;
        uint32_t crc;
    } cases[] = {
        {"a buffer one byte too small", stream, content.size() - 1, crc},
        {"a buffer one byte too large", stream, content.size() + 1, crc},
        {"a buffer of nothing", stream, 0, 0},
        {"another CRC-32", stream, content.size(), crc ^ 1},
        {"the stream cut in half", stream.substr(0, stream.size() / 2), content.size(), crc},
        {"the stream without its last byte", stream.substr(0, stream.size() - 1), content.size(),
         crc},
        {"no bytes at all", "", content.size(), crc},
        {"the reserved block type", flipped_type, content.size(), crc},
        {"a stored block whose lengths disagree", std::string("\x01\x05\x00\x00\x00hello", 10), 5,
         zlib_crc("hello")},
    };
    WholeInflater inflater;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out(c.out_size + 1, '\0');
        EXPECT_FALSE(inflater.Decompress(c.in.data(), c.in.size(), &out[0], c.out_size, c.crc));
    }
    // Still whole after the failures.
    std::string out(content.size(), '\0');
    EXPECT_EQ(inflater.Decompress(stream.data(), stream.size(), &out[0], out.size(), crc),
              kLibdeflate);
}

// Every byte of a small stream damaged in turn, the entry's CRC-32 kept:
// where the engine gives bytes they are the entry's, and zlib gives them
// too, so a reader that falls back on every failure gives one outcome for
// every input.
TEST(DeflateEngine, DamagedStreamsGiveTheEntryOrFallBack) {
    const std::string content = mixed_bytes(3000, 4);
    const std::string stream = zlib_deflate(content);
    const uint32_t crc = zlib_crc(content);
    WholeInflater inflater;
    for (size_t at = 0; at < stream.size(); ++at) {
        for (const unsigned char mask : {0x01, 0x10, 0xFF}) {
            std::string damaged = stream;
            damaged[at] = static_cast<char>(damaged[at] ^ mask);
            std::string ours(content.size(), '\0');
            if (!inflater.Decompress(damaged.data(), damaged.size(), &ours[0], ours.size(), crc))
                continue;
            EXPECT_EQ(ours, content) << "byte " << at << " ^ " << int(mask);
            std::string zlibs;
            EXPECT_TRUE(zlib_inflate(damaged, content.size(), &zlibs) && zlibs == content)
                << "byte " << at << " ^ " << int(mask);
        }
    }
}

TEST(DeflateEngine, OutputWithoutMemoryFallsBack) {
    const std::string content = mixed_bytes(10000, 5);
    WholeDeflater deflater;
    std::unique_ptr<char[]> out;
    size_t out_size = 0;
    {
        // The compressor itself is libdeflate's; the output block is ours.
        pakton_test::FailingAllocations
            failing(0, pakton_test::FailingAllocations::Forms::kNothrowArrays);
        EXPECT_FALSE(deflater.Compress(content.data(), content.size(), &out, &out_size));
        EXPECT_EQ(failing.fired(), kLibdeflate);
    }
    EXPECT_FALSE(out);
    // The next call has the memory.
    EXPECT_EQ(deflater.Compress(content.data(), content.size(), &out, &out_size), kLibdeflate);
}

// zlib's own verdict after deflating the whole of b as the writer does.
bool zlib_text(const std::string& b) {
    z_stream s = {};
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, static_cast<uLong>(b.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data()));
    s.avail_in = static_cast<uInt>(b.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    const bool text = s.data_type == Z_TEXT;
    deflateEnd(&s);
    return text;
}

// Gray bytes (neither list) of one kind, so that Deflate makes long matches
// of them, or of every kind, so that it makes short ones.
std::string gray(size_t size, bool varied) {
    static const char kinds[] = {7, 8, 11, 12, 26, 27};
    std::string s(size, kinds[0]);
    if (varied) {
        std::mt19937 gen(6);
        for (char& c : s) c = kinds[gen() % 6];
    }
    return s;
}

// Each verdict is zlib's, also where its first block ends within the data
// (after 16,383 literals and matches: all of a long run, some 16 KiB of
// random letters).
TEST(DeflateEngine, TextIsJudgedAsZlibJudgesIt) {
    // Random letters: few matches, so that the first block ends after
    // about 16,400 of them.
    std::string letters = random_bytes(100000, 7);
    for (char& c : letters) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"letters and line ends", "abc\r\n\tdef"},
        {"bytes from 128 up", "\x80\xff"},
        {"only gray bytes", gray(6, true)},
        {"gray bytes with a letter", gray(2, true) + "a"},
        {"a NUL among letters", std::string("abc\0def", 7)},
        {"random bytes", random_bytes(100000, 8)},
        {"a byte 31 at the end of a run of letters", std::string(100000, 'a') + "\x1f"},
        {"a byte 31 behind the longest first block", std::string(5 << 20, 'a') + "\x1f"},
        {"a byte 31 at the end of varied letters", letters + "\x1f"},
        {"a byte 31 in the middle of varied letters", letters.substr(0, 17000) + "\x1f" + letters},
        {"varied gray bytes, then letters", gray(20000, true) + letters},
        {"many varied gray bytes, then letters", gray(100000, true) + letters},
        {"a run of gray bytes, then letters", gray(100000, false) + letters},
        {"varied gray bytes only", gray(100000, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judged_text(c.bytes.data(), c.bytes.size()), zlib_text(c.bytes));
    }
    // Where the first block's end decides, against the verdict of every byte.
    const std::string late_blocked = letters + "\x1f";
    EXPECT_TRUE(judged_text(late_blocked.data(), late_blocked.size()));
    const std::string late_allowed = gray(100000, true) + letters;
    EXPECT_FALSE(judged_text(late_allowed.data(), late_allowed.size()));
}

}  // namespace
