// The heap one open reader keeps, and the time of an open and one lookup, for
// archives of 100, 10,000, 65,534 and 65,535 entries: the heap in use beyond
// what was in use before the open, measured after the open, after EntryNames
// (its list dropped) and after every entry has been extracted by name in a
// random order, against 256 KiB + 24 bytes per entry. Built twice, as
// pakton_workloads.cpp is: over the dorane stand-in, and with
// PAKTON_BENCH_PLAIN_HOST against the copy of pakton over the plain host.
// Builds against older trees for a comparison: with
// PAKTON_READER_HEAP_NO_LISTING, without EntryNames (1.1.0 has none).
//
// usage: pakton_reader_heap [--repeat N] [FOLDER]
//   FOLDER keeps the archives between runs (made when missing); default a
//   scratch folder under $TMPDIR or /tmp, removed at exit.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <minizip/zip.h>

#include "heap_peak.hpp"
#include "pakton.hpp"
#include "pakton_host.hpp"

namespace {

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;

[[noreturn]] void die(const std::string& what) {
    fprintf(stderr, "pakton_reader_heap: %s\n", what.c_str());
    exit(2);
}

struct Archive {
    const char* what;
    size_t entries;
    size_t name_length;  // each name padded to this many bytes
};

// The last two have directories of 15.9 MiB (below the 16 MiB that 1.2.0
// held) and of 19.5 MiB.
const Archive kArchives[] = {
    {"100 entries", 100, 16},
    {"10,000 entries", 10000, 16},
    {"65,534 entries", 65534, 16},
    {"65,535 entries, 209-byte names (the cap)", 65535, 209},
    {"65,535 entries, 251-byte names (over the cap)", 65535, 251},
};

std::string name_of(size_t i, size_t length) {
    char head[32];
    snprintf(head, sizeof head, "dir/entry_%05zu", i);
    std::string name(head);
    if (name.size() < length) name.append(length - name.size(), 'x');
    return name;
}

// Written with minizip's own stdio table: one stored byte per entry, so that
// the directory is what the archive is made of.
void write_archive(const std::string& path, const Archive& a) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zf == 0) die("cannot create " + path);
    for (size_t i = 0; i < a.entries; ++i) {
        const char byte = static_cast<char>('a' + i % 26);
        if (zipOpenNewFileInZip(zf, name_of(i, a.name_length).c_str(), 0, 0, 0, 0, 0, 0, 0, 0) !=
                ZIP_OK ||
            zipWriteInFileInZip(zf, &byte, 1) != ZIP_OK || zipCloseFileInZip(zf) != ZIP_OK)
            die("cannot write " + path);
    }
    if (zipClose(zf, 0) != ZIP_OK) die("cannot finish " + path);
}

double kib(size_t bytes) { return static_cast<double>(bytes) / 1024.0; }

size_t kept_since(size_t base) {
    const size_t now = bench::heap_in_use();
    return now > base ? now - base : 0;
}

// The one byte of the entry `name`.
void extract(Unzipper& reader, const std::string& name) {
    char byte[2];
    if (reader.ExtractData(name, byte, sizeof byte) != 1) die("wrong size of " + name);
}

// Medians of `repeat` runs of the open and the extraction of the last entry
// by name.
double open_and_lookup_ms(const std::string& path, const std::string& last, int repeat,
                          unsigned long* calls) {
    std::vector<double> times;
    for (int r = 0; r < repeat; ++r) {
        const unsigned long start_calls = bench::host_calls();
        const auto start = std::chrono::steady_clock::now();
        {
            boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
            extract(*reader, last);
        }
        const auto end = std::chrono::steady_clock::now();
        *calls = bench::host_calls() - start_calls;
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 5;
    std::string dir;
    bool scratch = true;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) repeat = atoi(argv[++i]);
        else {
            dir = argv[i];
            scratch = false;
        }
    }
    if (repeat < 1) repeat = 1;
    if (scratch) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != 0 ? tmp : "/tmp") + "/pakton_heap.XXXXXX";
        if (mkdtemp(&pattern[0]) == 0) die("cannot make a scratch folder");
        dir = pattern;
    } else {
        mkdir(dir.c_str(), 0755);
    }
    printf("%s; KiB kept by one open reader; budget 256 KiB + 24 bytes per entry\n",
           PAKTON_IMPLEMENTATION);
    printf("| archive | directory KiB | after the open | after EntryNames | after every lookup "
           "| budget | open + one extraction ms | host calls |\n");
    printf("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n");
    for (const Archive& a : kArchives) {
        char file[64];
        snprintf(file, sizeof file, "/heap_%zu_%zu.zip", a.entries, a.name_length);
        const std::string path = dir + file;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) write_archive(path, a);
        std::vector<std::string> names;
        for (size_t i = 0; i < a.entries; ++i) names.push_back(name_of(i, a.name_length));
        std::vector<size_t> order(a.entries);
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(2027));
        const size_t directory = a.entries * (46 + a.name_length);

        size_t after_open = 0, after_names = 0, after_lookups = 0;
        try {
            const size_t base = bench::heap_in_use();
            boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
            after_open = kept_since(base);
#ifndef PAKTON_READER_HEAP_NO_LISTING
            {
                const std::vector<std::string> listed = reader->EntryNames();
                if (listed.size() != a.entries) die("wrong listing of " + path);
            }
            after_names = kept_since(base);
#endif
            for (size_t i : order) extract(*reader, names[i]);
            after_lookups = kept_since(base);
        } catch (const ZipException& e) {
            die(path + ": " + e.what());
        }
        unsigned long calls = 0;
        const double ms = open_and_lookup_ms(path, names.back(), repeat, &calls);
        printf("| %s | %.0f | %.0f | %.0f | %.0f | %.0f | %.2f | %lu |\n", a.what, kib(directory),
               kib(after_open), kib(after_names), kib(after_lookups), 256.0 + kib(24 * a.entries),
               ms, calls);
        fflush(stdout);
    }
    if (scratch) {
        for (const Archive& a : kArchives) {
            char file[64];
            snprintf(file, sizeof file, "/heap_%zu_%zu.zip", a.entries, a.name_length);
            unlink((dir + file).c_str());
        }
        rmdir(dir.c_str());
    }
    return 0;
}
