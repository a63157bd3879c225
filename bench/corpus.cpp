#include "corpus.hpp"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include <minizip/zip.h>
#include <zlib.h>

namespace bench {

namespace {

// exit() and not abort(), so that the handler registered in make_corpus() still removes the
// scratch folder.
[[noreturn]] void die(const std::string& what) {
    fprintf(stderr, "pakton_bench: %s\n", what.c_str());
    exit(2);
}

// Written with minizip's own stdio table, with the parameters pakton uses,
// so that no reader under test wrote its own input.
void write_archive(const std::string& path, const std::vector<std::string>& names,
                   const std::vector<const char*>& data, const std::vector<size_t>& sizes,
                   bool store) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zf == 0) die("cannot create " + path);
    for (size_t i = 0; i < names.size(); ++i) {
        // The zeros after the name pass no file info and no extra fields, and the comment is
        // empty; write_damaged_copy() depends on both. Negative window bits select a raw Deflate
        // stream without a zlib header, as ZIP requires.
        if (zipOpenNewFileInZip3(zf, names[i].c_str(), 0, 0, 0, 0, 0, "", store ? 0 : Z_DEFLATED,
                                 store ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8,
                                 Z_DEFAULT_STRATEGY, 0, 0) != ZIP_OK ||
            zipWriteInFileInZip(zf, data[i], static_cast<unsigned>(sizes[i])) != ZIP_OK ||
            zipCloseFileInZip(zf) != ZIP_OK)
            die("cannot write " + path);
    }
    if (zipClose(zf, 0) != ZIP_OK) die("cannot finish " + path);
}

// ZIP numbers are little-endian: the bytes 0x10 0x27 give 0x2710, or 10,000. There is no bounds
// check, so callers must make sure that the bytes exist.
unsigned read16(const std::vector<unsigned char>& b, size_t at) { return b[at] | b[at + 1] << 8; }
unsigned long read32(const std::vector<unsigned char>& b, size_t at) {
    return read16(b, at) | static_cast<unsigned long>(read16(b, at + 2)) << 16;
}

// A copy of an archive that minizip wrote (no comment, no extra fields) in
// which one byte lies: the high byte of the last central-directory record's
// extra-field length. The record then claims 65,280 bytes of extra field,
// which run through the end record and past the end of the file.
void write_damaged_copy(const std::string& from, const std::string& to) {
    std::vector<unsigned char> b;
    FILE* f = fopen(from.c_str(), "rb");
    if (f == 0) die("cannot read " + from);
    unsigned char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + got);
    fclose(f);
    // An end record without a comment is exactly 22 bytes long, so it can only start there and no
    // backward search is needed.
    if (b.size() < 22 || read32(b, b.size() - 22) != 0x06054b50)
        die("no end record at the end of " + from);
    const size_t eocd = b.size() - 22;
    // In the end record, offset 10 holds the number of entries and offset 16 the position of the
    // first central-directory record.
    const unsigned entries = read16(b, eocd + 10);
    size_t at = read32(b, eocd + 16);
    size_t last = 0;
    for (unsigned i = 0; i < entries; ++i) {
        if (at + 46 > eocd || read32(b, at) != 0x02014b50) die("bad central record in " + from);
        last = at;
        // A record is 46 fixed bytes followed by name, extra field and comment, whose lengths are
        // at 28, 30 and 32. A 30-character name with nothing else makes 76 bytes.
        at += 46 + read16(b, at + 28) + read16(b, at + 30) + read16(b, at + 32);
    }
    if (entries == 0 || read16(b, last + 30) != 0) die("unexpected extra field in " + from);
    // The length was just checked to be zero, so setting its high byte gives exactly 0xFF00. The
    // file size does not change.
    b[last + 31] = 0xFF;
    f = fopen(to.c_str(), "wb");
    // fclose() is checked too, because buffered bytes may fail to reach the disk only then.
    if (f == 0 || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0)
        die("cannot write " + to);
}

// An empty variable counts as unset. mkdtemp() replaces the six X characters in place, so the
// pattern becomes the folder's real path.
std::string scratch_dir() {
    const char* base = getenv("PAKTON_BENCH_DIR");
    if (base == 0 || *base == 0) base = getenv("TMPDIR");
    std::string pattern = std::string(base != 0 && *base != 0 ? base : "/tmp") +
                          "/pakton-bench.XXXXXX";
    if (mkdtemp(&pattern[0]) == 0) die("cannot make a scratch folder " + pattern);
    return pattern;
}

// 1.2.0's name index hashed a folded name eight bytes at a time with an
// invertible step and no seed, so names of one hash could be made: the
// first eight bytes free, the next eight chosen so that the state after
// them is one fixed value. `count` such names of 16 bytes, all of them
// ASCII without NUL (as libzip reads them) and without a lower-case letter
// (the hash saw folded bytes).
const uint64_t kOldMultiplier = 0xFF51AFD7ED558CCDull;

uint64_t old_step(uint64_t h, uint64_t word) {
    h = (h ^ word) * kOldMultiplier;
    return h ^ (h >> 32);
}

// x such that old_step(0, x) == z.
uint64_t old_step_inverse(uint64_t z) {
    uint64_t inverse = kOldMultiplier;  // Newton's iteration for the inverse mod 2^64
    for (int i = 0; i < 6; ++i) inverse *= 2 - kOldMultiplier * inverse;
    const uint64_t y = (z & 0xFFFFFFFF00000000ull) | ((z ^ (z >> 32)) & 0xFFFFFFFFull);
    return y * inverse;
}

uint64_t splitmix(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::vector<std::string> names_of_one_old_hash(size_t count) {
    const uint64_t wanted = 0x0123456789ABCDEFull;  // the state after 16 bytes
    const uint64_t before_last = old_step_inverse(wanted);
    const char symbols[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::vector<std::string> names;
    for (uint64_t i = 0; names.size() < count; ++i) {
        // The free half from a mix of i: a product's low bits depend only on
        // the factor's low bits, so a counter there would leave them alike.
        char name[16];
        const uint64_t r = splitmix(i);
        for (int k = 0; k < 8; ++k) name[k] = symbols[r >> (5 * k) & 31];
        uint64_t word = 0;
        for (int k = 7; k >= 0; --k) word = word << 8 | static_cast<unsigned char>(name[k]);
        const uint64_t second = before_last ^ old_step(0x9E3779B97F4A7C15ull, word);
        bool usable = true;
        for (int k = 0; k < 8 && usable; ++k) {
            const unsigned char byte = static_cast<unsigned char>(second >> (8 * k) & 0xFF);
            usable = byte != 0 && byte < 0x80 && !(byte >= 'a' && byte <= 'z');
            name[8 + k] = static_cast<char>(byte);
        }
        if (usable) names.push_back(std::string(name, sizeof name));
    }
    return names;
}

// Lets the exit handler reach the folder even when make_corpus() fails halfway, when corpus() has
// nothing to return yet.
Corpus* g_corpus = 0;

void remove_corpus() {
    // With an error code remove_all() reports failure without throwing, which during exit would
    // terminate the program.
    std::error_code ignored;
    if (g_corpus != 0) std::filesystem::remove_all(g_corpus->dir, ignored);
}

Corpus* make_corpus() {
    Corpus* c = new Corpus;
    c->dir = scratch_dir();
    g_corpus = c;
    atexit(remove_corpus);

    c->many_zip = c->out("many.zip");
    std::vector<const char*> data;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < kSmallCount; ++i) {
        char name[64];
        snprintf(name, sizeof name, "records/part-%02zu/item-%05zu.dat", i / 1000, i);
        c->names.push_back(name);
        std::string content(kSmallSize, '\0');
        fill_text(&content[0], content.size(), 1000 + i);
        c->small.push_back(content);
    }
    for (const std::string& s : c->small) {
        data.push_back(s.data());
        sizes.push_back(s.size());
        c->small_deflate.push_back(raw_deflate(s.data(), s.size()));
    }
    write_archive(c->many_zip, c->names, data, sizes, false);
    c->colliding_zip = c->out("colliding.zip");
    c->colliding_names = names_of_one_old_hash(kCollidingCount);
    write_archive(c->colliding_zip, c->colliding_names, data, sizes, false);
    c->damaged_zip = c->out("damaged.zip");
    write_damaged_copy(c->many_zip, c->damaged_zip);
    // A lookup of it walks every record, the damaged one last.
    c->missing_name = "records/part-99/missing.dat";
    for (size_t i = 0; i < kSmallCount; ++i) c->random_order.push_back(i);
    std::mt19937 shuffle(20261218);
    std::shuffle(c->random_order.begin(), c->random_order.end(), shuffle);

    c->big.resize(kBigSize);
    fill_text(c->big.data(), c->big.size(), 7);
    c->big_deflate = raw_deflate(c->big.data(), c->big.size());
    c->big_name = "payload/big.bin";
    c->big_deflated_zip = c->out("big-deflated.zip");
    c->big_stored_zip = c->out("big-stored.zip");
    write_archive(c->big_deflated_zip, {c->big_name}, {c->big.data()}, {c->big.size()}, false);
    write_archive(c->big_stored_zip, {c->big_name}, {c->big.data()}, {c->big.size()}, true);

    c->big_file = c->out("big.bin");
    FILE* f = fopen(c->big_file.c_str(), "wb");
    if (f == 0 || fwrite(c->big.data(), 1, c->big.size(), f) != c->big.size() || fclose(f) != 0)
        die("cannot write " + c->big_file);
    return c;
}

// One entry of kHugeSize bytes, `piece` bytes written kHugeSize / size times.
void write_huge(const std::string& path, const std::string& name, const char* piece, size_t size,
                bool store) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zf == 0) die("cannot create " + path);
    if (zipOpenNewFileInZip3(zf, name.c_str(), 0, 0, 0, 0, 0, "", store ? 0 : Z_DEFLATED,
                             store ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8,
                             Z_DEFAULT_STRATEGY, 0, 0) != ZIP_OK)
        die("cannot write " + path);
    for (size_t done = 0; done < kHugeSize; done += size)
        if (zipWriteInFileInZip(zf, piece, static_cast<unsigned>(size)) != ZIP_OK)
            die("cannot write " + path);
    if (zipCloseFileInZip(zf) != ZIP_OK || zipClose(zf, 0) != ZIP_OK) die("cannot finish " + path);
}

HugeCorpus* make_huge_corpus() {
    const Corpus& c = corpus();
    HugeCorpus* h = new HugeCorpus;
    h->name = "payload/huge.bin";
    h->deflated_zip = c.out("huge-deflated.zip");
    h->stored_zip = c.out("huge-stored.zip");
    const std::vector<char> zeros(kBigSize, '\0');
    write_huge(h->deflated_zip, h->name, zeros.data(), zeros.size(), false);
    write_huge(h->stored_zip, h->name, c.big.data(), c.big.size(), true);
    return h;
}

}  // namespace

const Corpus& corpus() {
    // Never deleted, so references to the corpus stay valid through the exit handlers.
    static Corpus* made = make_corpus();
    return *made;
}

const HugeCorpus& huge_corpus() {
    static HugeCorpus* made = make_huge_corpus();
    return *made;
}

void fill_text(char* out, size_t size, unsigned long long seed) {
    // A fixed vocabulary of 4,096 made-up words, drawn with a skew towards
    // the first ones, and a number now and then: about 2.5:1 under Deflate.
    static const std::vector<std::string> kWords = [] {
        std::vector<std::string> words;
        unsigned long long x = 0x243F6A8885A308D3ull;
        for (int i = 0; i < 4096; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::string w;
            // Words have 2 to 9 letters, drawn from the first 8 to 26 of the alphabet.
            const size_t length = 2 + x % 8;
            const unsigned letters = 8 + (x >> 8) % 19;
            for (size_t k = 0; k < length; ++k)
                w += static_cast<char>('a' + (x >> (16 + 3 * k)) % letters);
            words.push_back(w);
        }
        return words;
    }();
    // The added 1 keeps seed 0 from starting the shift generator at zero, a state it could never
    // leave.
    unsigned long long x = seed * 0x9E3779B97F4A7C15ull + 1;
    size_t at = 0;
    while (at < size) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const unsigned long long r = x % 4096;
        // Squaring makes the skew: r = 2048 picks word 1024, so half of the draws fall on the
        // first quarter of the words. The largest r, 4095, gives 4094, still inside the table.
        const std::string& w = kWords[r * r / 4096];
        for (size_t k = 0; k < w.size() && at < size; ++k) out[at++] = w[k];
        if (at < size) out[at++] = (x >> 32) % 13 == 0 ? '\n' : ' ';
        if ((x >> 40) % 10 == 0)
            for (int d = 0; d < 5 && at < size; ++d)
                out[at++] = static_cast<char>('0' + (x >> (44 + 4 * d)) % 10);
    }
}

std::vector<unsigned char> raw_deflate(const char* data, size_t size) {
    z_stream zs = z_stream();
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        die("deflateInit2 failed");
    // deflateBound() is the worst case for this size, so a single deflate() call must finish the
    // stream; the vector is cut to the real length afterwards.
    std::vector<unsigned char> out(deflateBound(&zs, size));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) die("deflate failed");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace bench
