// minizip on its own stdio table, called as pakton calls it: the floor that
// pakton's host file service layer is measured against.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include "corpus.hpp"
#include "workloads.hpp"

namespace bench {

namespace {

// The case argument of unzLocateFile: 2 ignores case, 1 respects it, and 0 leaves the choice to
// the platform's default.
const int kCaseInsensitive = 2;

// Locates, opens, reads into buffer and closes one entry; the byte count or -1.
long extract(unzFile uf, const std::string& name, char* buffer, size_t capacity) {
    // minizip searches from the first entry on, comparing names one by one, so the cost grows with
    // the entry's position in the archive.
    if (unzLocateFile(uf, name.c_str(), kCaseInsensitive) != UNZ_OK) return -1;
    if (unzOpenCurrentFile(uf) != UNZ_OK) return -1;
    size_t total = 0;
    for (;;) {
        // Once the buffer is full this asks for 0 bytes, which minizip answers with 0, so an entry
        // of exactly capacity bytes ends the loop as a shorter one does.
        int got = unzReadCurrentFile(uf, buffer + total, static_cast<unsigned>(capacity - total));
        // The entry stays open on this return; the caller's unzClose closes it along with the
        // archive.
        if (got < 0) return -1;
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    // minizip compares the CRC-32 on closing an entry read to its end, so a mismatch shows in this
    // status and not in the read loop.
    if (unzCloseCurrentFile(uf) != UNZ_OK) return -1;
    return static_cast<long>(total);
}

void lookup_one(benchmark::State& state) {
    const Corpus& c = corpus();
    char buffer[kSmallSize];
    for (auto _ : state) {
        unzFile uf = unzOpen64(c.many_zip.c_str());
        // A failed open needs no test of its own: minizip answers a null handle with an error, so
        // extract gives -1, which is not kSmallSize.
        if (extract(uf, c.names[kLookupIndex], buffer, sizeof buffer) != long(kSmallSize))
            state.SkipWithError("extract failed");
        unzClose(uf);
    }
}

// Open, look up a name that is not there; minizip's status is the outcome.
void lookup_missing_in(benchmark::State& state, const std::string& archive) {
    const Corpus& c = corpus();
    // Declared outside the loop because the label reports the last iteration's status.
    int status = 0;
    for (auto _ : state) {
        unzFile uf = unzOpen64(archive.c_str());
        status = uf == 0 ? -1 : unzLocateFile(uf, c.missing_name.c_str(), kCaseInsensitive);
        if (uf != 0) unzClose(uf);
        // Running out of entries and failing on a record both count as a miss; the label shows
        // which, a plain miss reading "unzLocateFile -100".
        if (uf == 0 || status == UNZ_OK) state.SkipWithError(uf == 0 ? "open failed" : "found");
    }
    state.SetLabel("unzLocateFile " + std::to_string(status));
}

void lookup_missing(benchmark::State& state) { lookup_missing_in(state, corpus().many_zip); }
void lookup_damaged(benchmark::State& state) { lookup_missing_in(state, corpus().damaged_zip); }

void extract_all_by_name(benchmark::State& state) {
    const Corpus& c = corpus();
    char buffer[kSmallSize];
    for (auto _ : state) {
        unzFile uf = unzOpen64(c.many_zip.c_str());
        // The search restarts for each name, so entry i costs i + 1 comparisons: for 10,000
        // entries, 10,000 * 10,001 / 2 = 50,005,000.
        for (size_t i = 0; i < kSmallCount; ++i)
            if (extract(uf, c.names[i], buffer, sizeof buffer) != long(kSmallSize))
                state.SkipWithError("extract failed");
        unzClose(uf);
    }
}

void extract_big(benchmark::State& state, const std::string& archive) {
    const Corpus& c = corpus();
    // On the heap because of its size, and made before the loop so that the allocation is not
    // timed.
    std::unique_ptr<char[]> buffer(new char[kBigSize]);
    for (auto _ : state) {
        unzFile uf = unzOpen64(archive.c_str());
        if (extract(uf, c.big_name, buffer.get(), kBigSize) != long(kBigSize))
            state.SkipWithError("extract failed");
        unzClose(uf);
    }
}

void extract_deflated_64m(benchmark::State& state) {
    extract_big(state, corpus().big_deflated_zip);
}
void extract_stored_64m(benchmark::State& state) { extract_big(state, corpus().big_stored_zip); }

void extract_file_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out("out-minizip.bin");
    char chunk[kFileChunk];
    for (auto _ : state) {
        unzFile uf = unzOpen64(c.big_deflated_zip.c_str());
        if (unzLocateFile(uf, c.big_name.c_str(), kCaseInsensitive) != UNZ_OK ||
            unzOpenCurrentFile(uf) != UNZ_OK) {
            state.SkipWithError("open failed");
            unzClose(uf);
            break;
        }
        FILE* f = fopen(out.c_str(), "wb");
        int got;
        // Stops on 0 at the entry's end or on a negative error; the test after fclose tells the
        // two apart.
        while ((got = unzReadCurrentFile(uf, chunk, sizeof chunk)) > 0)
            fwrite(chunk, 1, static_cast<size_t>(got), f);
        fclose(f);
        // After a read error the short circuit skips unzCloseCurrentFile, and unzClose closes the
        // entry instead.
        if (got < 0 || unzCloseCurrentFile(uf) != UNZ_OK) state.SkipWithError("read failed");
        unzClose(uf);
    }
}

// Writes one whole entry; true only if opening, writing and closing it all succeed. It overloads
// the add that registers workloads, and the argument types keep the two apart in register_minizip.
bool add(zipFile zf, const char* data, size_t size, const std::string& name, bool store) {
    // Method 0 stores the bytes unchanged. The negative window bits select raw deflate, without
    // the zlib header and trailer, as ZIP entries need; the null password leaves the entry
    // unencrypted.
    return zipOpenNewFileInZip3(zf, name.c_str(), 0, 0, 0, 0, 0, "", store ? 0 : Z_DEFLATED,
                                store ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8,
                                Z_DEFAULT_STRATEGY, 0, 0) == ZIP_OK &&
           zipWriteInFileInZip(zf, data, static_cast<unsigned>(size)) == ZIP_OK &&
           zipCloseFileInZip(zf) == ZIP_OK;
}

void write_10000_small(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out("write-minizip.zip");
    for (auto _ : state) {
        // APPEND_STATUS_CREATE starts the file afresh, so iterations do equal work instead of
        // growing one archive.
        zipFile zf = zipOpen64(out.c_str(), APPEND_STATUS_CREATE);
        for (size_t i = 0; i < kSmallCount; ++i)
            if (!add(zf, c.small[i].data(), kSmallSize, c.names[i], false))
                state.SkipWithError("write failed");
        // Writes the central directory, with a record for each entry, so it belongs to the timed
        // work.
        zipClose(zf, "");
    }
}

void write_big(benchmark::State& state, bool store) {
    const Corpus& c = corpus();
    const std::string out = c.out("write-minizip.zip");
    for (auto _ : state) {
        zipFile zf = zipOpen64(out.c_str(), APPEND_STATUS_CREATE);
        if (!add(zf, c.big.data(), kBigSize, c.big_name, store))
            state.SkipWithError("write failed");
        zipClose(zf, "");
    }
}

void write_stored_64m(benchmark::State& state) { write_big(state, true); }
void write_deflated_64m(benchmark::State& state) { write_big(state, false); }

// What AddFile does, on stdio: the whole file into one block, then deflated.
void add_file_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out("write-minizip.zip");
    for (auto _ : state) {
        zipFile zf = zipOpen64(out.c_str(), APPEND_STATUS_CREATE);
        FILE* in = fopen(c.big_file.c_str(), "rb");
        fseek(in, 0, SEEK_END);
        long size = ftell(in);
        fseek(in, 0, SEEK_SET);
        std::unique_ptr<char[]> block(new char[static_cast<size_t>(size)]);
        // The order matters: add runs only after the whole block has been read.
        if (fread(block.get(), 1, static_cast<size_t>(size), in) != static_cast<size_t>(size) ||
            !add(zf, block.get(), static_cast<size_t>(size), c.big_name, false))
            state.SkipWithError("add failed");
        block.reset();
        fclose(in);
        zipClose(zf, "");
    }
}

}  // namespace

// The workload names match those pakton registers, so that results pair up; extract_all_random has
// no counterpart here.
void register_minizip() {
    add("lookup_one", "minizip", lookup_one);
    add("lookup_missing", "minizip", lookup_missing);
    add("lookup_damaged", "minizip", lookup_damaged);
    // Quadratic in host calls: one run of it takes over a minute.
    add("extract_all_by_name", "minizip", extract_all_by_name)->Iterations(1)->Repetitions(1);
    add("extract_deflated_64m", "minizip", extract_deflated_64m);
    add("extract_stored_64m", "minizip", extract_stored_64m);
    add("extract_file_64m", "minizip", extract_file_64m);
    add("write_10000_small", "minizip", write_10000_small);
    add("write_stored_64m", "minizip", write_stored_64m);
    add("write_deflated_64m", "minizip", write_deflated_64m);
    add("add_file_64m", "minizip", add_file_64m);
}

}  // namespace bench
