// What an archive holds, through libzip: every name by index after
// zip_open, every entry's size by zip_stat with ZIP_FL_NOCASE, the folding
// lookup that pakton's EntrySize makes, and every entry's fields by
// zip_stat_index, as pakton's Entries gives them.
#include <string.h>

#include <zip.h>

#include "corpus.hpp"
#include "workloads.hpp"

namespace bench {

namespace {

zip_t* open_read(benchmark::State& state, const std::string& path) {
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (za == 0) state.SkipWithError("zip_open failed");
    return za;
}

// Open, read every name (their lengths summed, so that none is skipped).
void list_names(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        zip_t* za = open_read(state, c.many_zip);
        if (za == 0) break;
        const zip_int64_t n = zip_get_num_entries(za, 0);
        size_t bytes = 0;
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
            if (name == 0) break;
            bytes += strlen(name);
        }
        benchmark::DoNotOptimize(bytes);
        if (n != static_cast<zip_int64_t>(kSmallCount)) state.SkipWithError("wrong listing");
        zip_discard(za);
    }
}

// Open, stat every entry by name, folding case, in archive order.
void size_all_by_name(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        zip_t* za = open_read(state, c.many_zip);
        if (za == 0) break;
        for (size_t i = 0; i < kSmallCount; ++i) {
            zip_stat_t st;
            if (zip_stat(za, c.names[i].c_str(), ZIP_FL_NOCASE, &st) != 0 || st.size != kSmallSize)
                state.SkipWithError("wrong size");
        }
        zip_discard(za);
    }
}

// The same over the archive of 8,000 names that shared one hash in
// pakton 1.2.0.
void size_all_colliding(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        zip_t* za = open_read(state, c.colliding_zip);
        if (za == 0) break;
        for (size_t i = 0; i < kCollidingCount; ++i) {
            zip_stat_t st;
            // The names as stored: libzip would read their control bytes
            // as CP437 graphics.
            if (zip_stat(za, c.colliding_names[i].c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_RAW, &st) !=
                    0 ||
                st.size != kSmallSize)
                state.SkipWithError("wrong size");
        }
        zip_discard(za);
    }
}

// Open, zip_stat_index of every entry (its sizes summed, so that none is
// skipped).
void entries(benchmark::State& state) {
    for (auto _ : state) {
        zip_t* za = open_read(state, corpus().many_zip);
        if (za == 0) break;
        const zip_int64_t n = zip_get_num_entries(za, 0);
        zip_uint64_t bytes = 0;
        for (zip_int64_t i = 0; i < n; ++i) {
            zip_stat_t st;
            if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) break;
            bytes += st.size + st.comp_size + st.crc;
        }
        benchmark::DoNotOptimize(bytes);
        if (n != static_cast<zip_int64_t>(kSmallCount)) state.SkipWithError("wrong listing");
        zip_discard(za);
    }
}

}  // namespace

void register_listing_libzip() {
    add("list_names", "libzip", list_names);
    add("size_all_by_name", "libzip", size_all_by_name);
    add("size_all_colliding", "libzip", size_all_colliding);
    add("entries", "libzip", entries);
}

}  // namespace bench
