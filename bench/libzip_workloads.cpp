// libzip, the peer a user would pick instead, with its defaults: names are
// looked up in its hash table, files written at zip_close.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <zip.h>

#include "corpus.hpp"
#include "heap_peak.hpp"
#include "workloads.hpp"

namespace bench {

namespace {

// zlib's default level, as pakton and minizip use; libzip's own default is 9.
const zip_uint32_t kLevel = 6;

// A null return has already marked the benchmark as failed; the caller only has to leave its loop.
// The handle is the caller's to release with zip_discard().
zip_t* open_read(benchmark::State& state, const std::string& path) {
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (za == 0) state.SkipWithError("zip_open failed");
    return za;
}

// Returns the number of bytes read, or -1 when the name is absent or the entry cannot be opened,
// read or closed. Callers compare the result with the size they expect, which catches a short
// entry and an error in one test.
long extract(zip_t* za, const std::string& name, char* buffer, size_t capacity) {
    zip_int64_t index = zip_name_locate(za, name.c_str(), 0);
    if (index < 0) return -1;
    zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
    if (zf == 0) return -1;
    size_t total = 0;
    for (;;) {
        // One call may deliver less than was asked for, so reading goes on behind what is already
        // there until a call returns 0.
        zip_int64_t got = zip_fread(zf, buffer + total, capacity - total);
        if (got < 0) {
            zip_fclose(zf);
            return -1;
        }
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    // Closing can fail as well, and then the bytes do not count as extracted.
    return zip_fclose(zf) == 0 ? static_cast<long>(total) : -1;
}

void lookup_one(benchmark::State& state) {
    const Corpus& c = corpus();
    char buffer[kSmallSize];
    for (auto _ : state) {
        // Opened anew in each iteration, so the time includes reading the central directory and
        // not just the one lookup.
        zip_t* za = open_read(state, c.many_zip);
        if (za == 0) break;
        if (extract(za, c.names[kLookupIndex], buffer, sizeof buffer) != long(kSmallSize))
            state.SkipWithError("extract failed");
        zip_discard(za);
    }
}

// Open, look up a name that is not there; a refused open is an outcome too.
void lookup_missing_in(benchmark::State& state, const std::string& archive) {
    const Corpus& c = corpus();
    int error = 0;
    for (auto _ : state) {
        zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
        // Continues instead of breaking: for the damaged archive a refusal is a valid result, and
        // the time libzip takes to reach it is what gets measured.
        if (za == 0) continue;
        if (zip_name_locate(za, c.missing_name.c_str(), 0) >= 0) state.SkipWithError("found");
        zip_discard(za);
    }
    // zip_open() sets error only when it fails, so 0 here means that the archive was opened and
    // the name was searched for. The label tells the reader of the results which of the two
    // outcomes was timed.
    if (error == 0) {
        state.SetLabel("zip_name_locate -1");
    } else {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        // The message belongs to e, so it is put into a string of its own before zip_error_fini()
        // releases it.
        state.SetLabel(std::string("zip_open: ") + zip_error_strerror(&e));
        zip_error_fini(&e);
    }
}

void lookup_missing(benchmark::State& state) { lookup_missing_in(state, corpus().many_zip); }
void lookup_damaged(benchmark::State& state) { lookup_missing_in(state, corpus().damaged_zip); }

// One open serves all 10,000 extractions. Both orders extract the same entries, each once, because
// random_order is a permutation of the indices; the difference in time is due to the order alone.
void extract_all(benchmark::State& state, bool random) {
    const Corpus& c = corpus();
    char buffer[kSmallSize];
    for (auto _ : state) {
        zip_t* za = open_read(state, c.many_zip);
        if (za == 0) break;
        for (size_t i = 0; i < kSmallCount; ++i)
            if (extract(za, c.names[random ? c.random_order[i] : i], buffer, sizeof buffer) !=
                long(kSmallSize))
                state.SkipWithError("extract failed");
        zip_discard(za);
    }
}

void extract_all_by_name(benchmark::State& state) { extract_all(state, false); }
void extract_all_random(benchmark::State& state) { extract_all(state, true); }

void extract_big(benchmark::State& state, const std::string& archive) {
    const Corpus& c = corpus();
    // Allocated before the loop, so its cost is not timed; but add() has reset the heap peak by
    // then, and these 65,536 KiB are part of the reported peak.
    std::unique_ptr<char[]> buffer(new char[kBigSize]);
    for (auto _ : state) {
        zip_t* za = open_read(state, archive);
        if (za == 0) break;
        if (extract(za, c.big_name, buffer.get(), kBigSize) != long(kBigSize))
            state.SkipWithError("extract failed");
        zip_discard(za);
    }
}

void extract_deflated_64m(benchmark::State& state) {
    extract_big(state, corpus().big_deflated_zip);
}
void extract_stored_64m(benchmark::State& state) { extract_big(state, corpus().big_stored_zip); }

void extract_file_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out("out-libzip.bin");
    // On the stack, so it does not appear in the heap figures.
    char chunk[kFileChunk];
    for (auto _ : state) {
        zip_t* za = open_read(state, c.big_deflated_zip);
        if (za == 0) break;
        zip_int64_t index = zip_name_locate(za, c.big_name.c_str(), 0);
        // The test comes before the cast, which would turn an index of -1 into a huge unsigned
        // one.
        zip_file_t* zf = index < 0 ? 0 : zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
        if (zf == 0) {
            state.SkipWithError("open failed");
            zip_discard(za);
            break;
        }
        FILE* f = fopen(out.c_str(), "wb");
        zip_int64_t got;
        while ((got = zip_fread(zf, chunk, sizeof chunk)) > 0)
            fwrite(chunk, 1, static_cast<size_t>(got), f);
        fclose(f);
        // After the loop got is 0 at the end of the entry and negative on an error, so it still
        // has to be looked at here.
        if (zip_fclose(zf) != 0 || got < 0) state.SkipWithError("read failed");
        zip_discard(za);
    }
}

// Open, zip_fread the entry in pieces of ExtractTo's largest size that are
// dropped, as into a sink that keeps nothing; the most heap the read took beyond the open
// archive's.
void fread_all(benchmark::State& state, const std::string& archive, const std::string& name,
               unsigned long long size) {
    // Made before the inner reset below, which keeps its 128 KiB out of above_open_kib. They do
    // count in the run's total peak.
    std::unique_ptr<char[]> buffer(new char[kSinkPiece]);
    char* const chunk = buffer.get();
    size_t above_open = 0;
    for (auto _ : state) {
        zip_t* za = open_read(state, archive);
        if (za == 0) break;
        // Placed after the open and before the lookup: what the open archive holds becomes the
        // base, and the lookup, the entry's handle and its decompression state count as the
        // extraction's own.
        heap_inner_peak_reset();
        zip_int64_t index = zip_name_locate(za, name.c_str(), 0);
        zip_file_t* zf = index < 0 ? 0 : zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
        if (zf == 0) {
            state.SkipWithError("open failed");
            zip_discard(za);
            break;
        }
        unsigned long long total = 0;
        zip_int64_t got;
        while ((got = zip_fread(zf, chunk, kSinkPiece)) > 0) {
            // Keeps the compiler from treating the buffer as unused, as nothing else looks at the
            // bytes.
            benchmark::DoNotOptimize(chunk);
            total += static_cast<unsigned long long>(got);
        }
        // The total guards against an entry that ends early without an error, which would
        // otherwise look like a fast run.
        if (zip_fclose(zf) != 0 || got < 0 || total != size) state.SkipWithError("read failed");
        // Reading it after zip_fclose() loses nothing, since a peak does not fall when memory is
        // freed. The largest value of all iterations is kept.
        const size_t peak = heap_inner_peak_above_reset();
        if (peak > above_open) above_open = peak;
        zip_discard(za);
    }
    // The name is the one ReportRuns() looks for; it supplies the figure in brackets in the last
    // table of the summary.
    state.counters["above_open_kib"] = static_cast<double>(above_open) / 1024;
}

void extract_to_deflated_64m(benchmark::State& state) {
    fread_all(state, corpus().big_deflated_zip, corpus().big_name, kBigSize);
}
void extract_to_stored_64m(benchmark::State& state) {
    fread_all(state, corpus().big_stored_zip, corpus().big_name, kBigSize);
}
void extract_to_deflated_1g(benchmark::State& state) {
    // huge_corpus() is evaluated before fread_all() starts its loop, so making the 1 GiB archives
    // on first use is not part of the measured time.
    fread_all(state, huge_corpus().deflated_zip, huge_corpus().name, kHugeSize);
}
void extract_to_stored_1g(benchmark::State& state) {
    fread_all(state, huge_corpus().stored_zip, huge_corpus().name, kHugeSize);
}

// ZIP_TRUNCATE makes libzip disregard an archive already at this path. Without it, the second
// iteration would open the first one's output and add to it.
zip_t* open_write(benchmark::State& state, const std::string& path) {
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (za == 0) state.SkipWithError("zip_open failed");
    return za;
}

// Only queues the entry: libzip reads and compresses the bytes in zip_close(), so data must stay
// unchanged until then. The corpus outlives the archive, which satisfies this.
bool add_buffer(zip_t* za, const char* data, size_t size, const std::string& name, bool store) {
    // The last argument of 0 tells libzip not to free the buffer, which the corpus owns.
    zip_source_t* src = zip_source_buffer(za, data, size, 0);
    if (src == 0) return false;
    zip_int64_t index = zip_file_add(za, name.c_str(), src, 0);
    if (index < 0) {
        // zip_file_add() takes over the source only when it succeeds; after a failure it is still
        // the caller's to free. After a success, freeing it here would be a double release.
        zip_source_free(src);
        return false;
    }
    return zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                                    store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, kLevel) == 0;
}

void write_10000_small(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out("write-libzip.zip");
    for (auto _ : state) {
        zip_t* za = open_write(state, out);
        if (za == 0) break;
        for (size_t i = 0; i < kSmallCount; ++i)
            if (!add_buffer(za, c.small[i].data(), kSmallSize, c.names[i], false))
                state.SkipWithError("add failed");
        // All compression and writing happens in this call, so it has to be inside the timed loop.
        if (zip_close(za) != 0) {
            state.SkipWithError("zip_close failed");
            // A failed zip_close() leaves the archive open, and it must be discarded; a successful
            // one has already released it, and za may not be used again.
            zip_discard(za);
        }
    }
}

void write_big(benchmark::State& state, bool store) {
    const Corpus& c = corpus();
    const std::string out = c.out("write-libzip.zip");
    for (auto _ : state) {
        zip_t* za = open_write(state, out);
        if (za == 0) break;
        if (!add_buffer(za, c.big.data(), kBigSize, c.big_name, store))
            state.SkipWithError("add failed");
        if (zip_close(za) != 0) {
            state.SkipWithError("zip_close failed");
            zip_discard(za);
        }
    }
}

void write_stored_64m(benchmark::State& state) { write_big(state, true); }
void write_deflated_64m(benchmark::State& state) { write_big(state, false); }

void add_file_64m(benchmark::State& state) {
    const Corpus& c = corpus();
    const std::string out = c.out("write-libzip.zip");
    for (auto _ : state) {
        zip_t* za = open_write(state, out);
        if (za == 0) break;
        // Start 0 and length 0 mean the whole file. The content is read during zip_close(), in
        // pieces, and is not loaded here.
        zip_source_t* src = zip_source_file(za, c.big_file.c_str(), 0, 0);
        zip_int64_t index = src == 0 ? -1 : zip_file_add(za, c.big_name.c_str(), src, 0);
        if (index < 0) {
            if (src != 0) zip_source_free(src);
            state.SkipWithError("add failed");
        } else {
            zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kLevel);
        }
        // Reached after a failed add too, because the handle has to be released either way; the
        // run is marked as failed by then.
        if (zip_close(za) != 0) {
            state.SkipWithError("zip_close failed");
            zip_discard(za);
        }
    }
}

// libzip writes no archive file when there are no entries, so this times the creation and release
// of the handle rather than the writing of an empty archive.
void open_writer(benchmark::State& state) {
    const std::string out = corpus().out("write-libzip.zip");
    for (auto _ : state) {
        zip_t* za = open_write(state, out);
        if (za == 0) break;
        if (zip_close(za) != 0) {
            state.SkipWithError("zip_close failed");
            zip_discard(za);
        }
    }
}

// zip_source_function's callback over total bytes of data, repeated, as
// much as libzip asks at a time: its streaming source, as AddFrom's.
struct Repeating {
    const char* data;
    size_t size;
    unsigned long long total;
    unsigned long long at;
};

// libzip drives this during zip_close(): open, reads until one returns 0, then close. Each command
// has its own meaning for data and for the return value, and -1 reports a failure.
zip_int64_t repeating_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    Repeating& r = *static_cast<Repeating*>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN: r.at = 0; return 0;
    case ZIP_SOURCE_READ: {
        // Each read stops at the nearest of three limits: the end of the piece, the room libzip
        // offers, and the end of the stream. With a piece of 65,536 bytes and at = 65,000, a
        // request for 8,192 gets 536 bytes, and the next read starts at offset 0. At the end of
        // the stream n is 0, which tells libzip that the data is over.
        const size_t offset = static_cast<size_t>(r.at % r.size);
        zip_uint64_t n = r.size - offset;
        if (n > length) n = length;
        if (n > r.total - r.at) n = r.total - r.at;
        memcpy(data, r.data + offset, static_cast<size_t>(n));
        r.at += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    // The initialized structure marks no field as valid, so libzip is not told the size in advance
    // and learns it by reading to the end.
    case ZIP_SOURCE_STAT: zip_stat_init(static_cast<zip_stat_t*>(data)); return sizeof(zip_stat_t);
    // libzip expects two ints here, its own error code and the system's; zeros mean no error.
    case ZIP_SOURCE_ERROR: memset(data, 0, 2 * sizeof(int)); return 2 * sizeof(int);
    // Nothing to release, as the state is a local variable of add_from().
    case ZIP_SOURCE_FREE: return 0;
    // The list ends with -1. Seeking is not in it, so libzip treats the source as one that can
    // only be read from front to back.
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default: return -1;
    }
}

void add_from(benchmark::State& state, const char* data, size_t size, unsigned long long total,
              bool store) {
    const Corpus& c = corpus();
    const std::string out = c.out("write-libzip.zip");
    for (auto _ : state) {
        zip_t* za = open_write(state, out);
        if (za == 0) break;
        // libzip keeps the pointer to r until the archive is closed. r lives for one iteration,
        // and the zip_close() below is in the same one, so the pointer does not outlast it.
        Repeating r = {data, size, total, 0};
        zip_source_t* src = zip_source_function(za, repeating_source, &r);
        zip_int64_t index = src == 0 ? -1 : zip_file_add(za, c.big_name.c_str(), src, 0);
        if (index < 0) {
            if (src != 0) zip_source_free(src);
            state.SkipWithError("add failed");
        } else {
            zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                                     store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, kLevel);
        }
        if (zip_close(za) != 0) {
            state.SkipWithError("zip_close failed");
            zip_discard(za);
        }
    }
}

void add_from_stored_64m(benchmark::State& state) {
    // size and total are equal, so the text goes through once without repeating. How much is
    // copied at a time is up to libzip's requests.
    add_from(state, corpus().big.data(), kBigSize, kBigSize, true);
}
void add_from_deflated_64m(benchmark::State& state) {
    add_from(state, corpus().big.data(), kBigSize, kBigSize, false);
}
void add_from_zeros_1g(benchmark::State& state) {
    // The 64 KiB piece repeats 16,384 times to make 1 GiB, so the source needs no memory that
    // grows with the entry.
    static const std::vector<char> zeros(kFileChunk, '\0');
    add_from(state, zeros.data(), zeros.size(), kHugeSize, false);
}

}  // namespace

// The first strings must be names from workloads() and the second must be "libzip" as in
// kImplementations; a misspelt one would compile and run but leave "-" in the summary.
void register_libzip() {
    add("lookup_one", "libzip", lookup_one);
    add("lookup_missing", "libzip", lookup_missing);
    add("lookup_damaged", "libzip", lookup_damaged);
    add("extract_all_by_name", "libzip", extract_all_by_name);
    add("extract_all_random", "libzip", extract_all_random);
    add("extract_deflated_64m", "libzip", extract_deflated_64m);
    add("extract_stored_64m", "libzip", extract_stored_64m);
    add("extract_file_64m", "libzip", extract_file_64m);
    add("extract_to_deflated_64m", "libzip", extract_to_deflated_64m);
    add("extract_to_stored_64m", "libzip", extract_to_stored_64m);
    add("extract_to_deflated_1g", "libzip", extract_to_deflated_1g);
    add("extract_to_stored_1g", "libzip", extract_to_stored_1g);
    add("write_10000_small", "libzip", write_10000_small);
    add("write_stored_64m", "libzip", write_stored_64m);
    add("write_deflated_64m", "libzip", write_deflated_64m);
    add("add_file_64m", "libzip", add_file_64m);
    add("open_writer", "libzip", open_writer);
    add("add_from_stored_64m", "libzip", add_from_stored_64m);
    add("add_from_deflated_64m", "libzip", add_from_deflated_64m);
    add("add_from_zeros_1g", "libzip", add_from_zeros_1g);
}

}  // namespace bench
