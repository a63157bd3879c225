// paktool: a small command-line front end over pakton's public interface.
//
//   paktool create ARCHIVE [--store] FILE...   add each FILE under its path as given
//   paktool extract ARCHIVE ENTRY OUTPUT       write ENTRY to the file OUTPUT
//   paktool cat ARCHIVE ENTRY                  write ENTRY to standard output
//
// Errors go to standard error as the exception's text; the exit status is 1.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "pakton.hpp"

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::Zipper;

namespace {

int usage() {
    std::fputs("usage: paktool create ARCHIVE [--store] FILE...\n"
               "       paktool extract ARCHIVE ENTRY OUTPUT\n"
               "       paktool cat ARCHIVE ENTRY\n",
               stderr);
    return 2;
}

// Reads a whole file; false when it cannot be read.
bool read_file(const char* path, std::vector<char>& content) {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) return false;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) content.insert(content.end(), chunk, chunk + got);
    const bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

int create(int argc, char** argv) {
    bool store = false;
    int first = 3;
    if (first < argc && std::strcmp(argv[first], "--store") == 0) {
        store = true;
        ++first;
    }
    if (first >= argc) return usage();
    boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(argv[2], "");
    for (int i = first; i < argc; ++i) {
        if (!store) {
            zipper->AddFile(argv[i], argv[i]);
            continue;
        }
        // AddFile always deflates; a stored entry goes through AddData.
        std::vector<char> content;
        if (!read_file(argv[i], content)) {
            std::fprintf(stderr, "paktool: cannot read %s\n", argv[i]);
            return 1;
        }
        zipper->AddData(content.data(), static_cast<unsigned int>(content.size()), argv[i], true);
    }
    return 0;  // the archive is finished when zipper goes out of scope
}

int cat(const char* archive, const char* entry) {
    boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(archive, "");
    // Grow the buffer until the entry fits: a call that fills the buffer
    // completely may have cut the entry short.
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const unsigned int got =
            unzipper->ExtractData(entry, buffer.data(), static_cast<unsigned int>(buffer.size()));
        if (got < buffer.size()) {
            std::fwrite(buffer.data(), 1, got, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (buffer.size() >= (1u << 31)) {
            std::fputs("paktool: entry too large for memory; use extract\n", stderr);
            return 1;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    try {
        if (command == "create" && argc >= 4) return create(argc, argv);
        if (command == "extract" && argc == 5) {
            Unzipper::OpenFile(argv[2], "")->ExtractFile(argv[3], argv[4]);
            return 0;
        }
        if (command == "cat" && argc == 4) return cat(argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return usage();
}
