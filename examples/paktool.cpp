// paktool: a small command-line front end over pakton's public interface.
//
//   paktool create [--store] ARCHIVE FILE...   add each FILE under its path as given
//   paktool extract ARCHIVE ENTRY OUTPUT       write ENTRY to OUTPUT ("-": standard output)
//   paktool cat ARCHIVE ENTRY                  write ENTRY to standard output
//   paktool list ARCHIVE                       each entry's size and name, one a line
//   paktool --help | --version
//
// Options may stand anywhere; "--" ends them. Errors go to standard error as
// "paktool: ARCHIVE[: ENTRY]: text", with the exit statuses below (9 and 11
// as unzip's). create writes a temporary file beside ARCHIVE and renames it
// only once the archive reads back, so a failed create leaves no partial
// archive and leaves a file already at ARCHIVE as it was.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

#include "pakton.hpp"

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;

namespace {

// Exit statuses.
const int kFailed = 1;     // any other failure
const int kUsage = 2;      // a command line paktool does not understand
const int kNoArchive = 9;  // the archive is missing, unreadable or no ZIP archive
const int kNoEntry = 11;   // the archive holds no such entry

// The library's texts that decide an exit status.
const char* const kCannotOpen = qarv::pakton_ns::messages::kCannotOpenFile;
const char* const kNotFound = qarv::pakton_ns::messages::kFileNotFound;

// What EntrySize gives for an entry of 4 GiB or more.
const unsigned int kUnknownSize = 0xFFFFFFFFu;
const char kTooLarge[] = "entry too large for memory; extract it to a file";

// Names longer than this are never found by the reader, so create does not
// look them up when it checks the finished archive.
const std::size_t kLongestFoundName = 255;

const char kUsageText[] =
    "usage: paktool create [--store] ARCHIVE FILE...\n"
    "       paktool extract ARCHIVE ENTRY OUTPUT   (OUTPUT - for standard output)\n"
    "       paktool cat ARCHIVE ENTRY\n"
    "       paktool list ARCHIVE\n"
    "       paktool --help | --version\n"
    "\n"
    "  create    a new ARCHIVE with each FILE under its path as given, deflated\n"
    "            (--store: stored unchanged)\n"
    "  extract   write ENTRY of ARCHIVE to the file OUTPUT\n"
    "  cat       write ENTRY of ARCHIVE to standard output\n"
    "  list      print each entry's size in bytes and name, one entry a line\n"
    "\n"
    "exit status: 0 done, 1 failed, 2 usage error, 9 archive missing or unreadable,\n"
    "11 entry not found\n";

// A failure already told to the user, carrying its exit status.
struct Failure {
    int status;
};

// Reports "paktool: where: text" and gives the failure to throw.
Failure fail(int status, const std::string& where, const std::string& text) {
    std::fprintf(stderr, "paktool: %s: %s\n", where.c_str(), text.c_str());
    return Failure{status};
}

int usage_error(const std::string& text) {
    std::fprintf(stderr, "paktool: %s\n%s", text.c_str(), kUsageText);
    return kUsage;
}

// The exit status for a failure the library reported for an entry.
int entry_status(const ZipException& e) {
    return std::strcmp(e.what(), kNotFound) == 0 ? kNoEntry : kFailed;
}

boost::shared_ptr<Unzipper> open_archive(const std::string& archive) {
    try {
        return Unzipper::OpenFile(archive, "");
    } catch (const ZipException& e) {
        throw fail(std::strcmp(e.what(), kCannotOpen) == 0 ? kNoArchive : kFailed, archive,
                   e.what());
    }
}

// Reads a whole file; false when it cannot be read.
bool read_file(const std::string& path, std::vector<char>& content) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        content.insert(content.end(), chunk, chunk + got);
    const bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

bool file_exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// A name beside target that no file holds yet.
std::string temporary_beside(const std::string& target) {
    for (unsigned n = 0;; ++n) {
        const std::string candidate = target + ".paktool-" + std::to_string(n);
        if (!file_exists(candidate)) return candidate;
    }
}

// Moves from onto to, replacing a file at to.
bool replace_file(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
#if defined(_WIN32)
    // Windows' rename does not replace an existing file.
    if (std::remove(to.c_str()) == 0 && std::rename(from.c_str(), to.c_str()) == 0) return true;
#endif
    return false;
}

// Adds every file to the archive at path and finishes it.
void write_archive(const std::string& archive, const std::string& path,
                   const std::vector<std::string>& files, bool store) {
    boost::shared_ptr<Zipper> zipper;
    try {
        zipper = Zipper::CreateZipFile(path, "");
    } catch (const ZipException& e) {
        throw fail(kFailed, archive, e.what());
    }
    for (const std::string& file : files) {
        try {
            if (!store) {
                zipper->AddFile(file, file);
                continue;
            }
            // AddFile always deflates; a stored entry goes through AddData.
            std::vector<char> content;
            if (!read_file(file, content))
                throw fail(kFailed, archive + ": " + file, "cannot read file");
            zipper->AddData(content.data(), static_cast<unsigned int>(content.size()), file, true);
        } catch (const ZipException& e) {
            throw fail(kFailed, archive + ": " + file, e.what());
        }
    }
}  // the archive is finished when zipper goes out of scope

// The archive's release reports nothing: reading it back tells whether its
// central directory was written and lists every entry.
void check_archive(const std::string& archive, const std::string& path,
                   const std::vector<std::string>& files) {
    try {
        boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(path, "");
        char none = 0;
        for (const std::string& file : files)
            if (file.size() <= kLongestFoundName) unzipper->ExtractData(file, &none, 0);
    } catch (const ZipException& e) {
        throw fail(kFailed, archive,
                   std::string("the written archive does not read back: ") + e.what());
    }
}

int create(const std::string& archive, const std::vector<std::string>& files, bool store) {
    const std::string temporary = temporary_beside(archive);
    try {
        write_archive(archive, temporary, files, store);
        check_archive(archive, temporary, files);
    } catch (...) {
        std::remove(temporary.c_str());
        throw;
    }
    if (!replace_file(temporary, archive)) {
        std::remove(temporary.c_str());
        throw fail(kFailed, archive, "cannot replace the file with the new archive");
    }
    return 0;
}

// Writes the entry to standard output through one buffer of the entry's
// size: ExtractData into exactly that many bytes reads it whole and checks
// its CRC-32.
int write_to_stdout(const std::string& archive, const std::string& entry) {
    boost::shared_ptr<Unzipper> unzipper = open_archive(archive);
    const std::string where = archive + ": " + entry;
    try {
        const unsigned int size = unzipper->EntrySize(entry);
        // The size of an entry of 4 GiB or more, which no buffer here holds.
        if (size == kUnknownSize) throw fail(kFailed, where, kTooLarge);
        std::vector<char> buffer;
        try {
            buffer.resize(size);
        } catch (const std::bad_alloc&) {
            throw fail(kFailed, where, kTooLarge);
        }
        const unsigned int got = unzipper->ExtractData(entry, buffer.data(), size);
        if (std::fwrite(buffer.data(), 1, got, stdout) != got || std::fflush(stdout) != 0)
            throw fail(kFailed, where, "cannot write to standard output");
    } catch (const ZipException& e) {
        throw fail(entry_status(e), where, e.what());
    }
    return 0;
}

// Prints each entry's size and name, one per line, in the archive's order.
int list(const std::string& archive) {
    boost::shared_ptr<Unzipper> unzipper = open_archive(archive);
    try {
        const std::vector<std::string> names = unzipper->EntryNames();
        for (const std::string& name : names)
            std::printf("%10u  %s\n", unzipper->EntrySize(name), name.c_str());
    } catch (const ZipException& e) {
        throw fail(kFailed, archive, e.what());
    }
    if (std::fflush(stdout) != 0) throw fail(kFailed, archive, "cannot write to standard output");
    return 0;
}

int extract(const std::string& archive, const std::string& entry, const std::string& output) {
    if (output == "-") return write_to_stdout(archive, entry);
    boost::shared_ptr<Unzipper> unzipper = open_archive(archive);
    try {
        unzipper->ExtractFile(entry, output);
    } catch (const ZipException& e) {
        throw fail(entry_status(e), archive + ": " + entry, e.what());
    }
    return 0;
}

int run(int argc, char** argv) {
    std::vector<std::string> operands;
    bool store = false;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_end || arg == "-" || arg.compare(0, 1, "-") != 0) {
            operands.push_back(arg);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsageText, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("paktool (pakton) %d.%d.%d\n", PAKTON_VERSION_MAJOR, PAKTON_VERSION_MINOR,
                        PAKTON_VERSION_PATCH);
            return 0;
        } else if (arg == "--store") {
            store = true;
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    if (operands.empty()) return usage_error("no command given");
    const std::string command = operands[0];
    const std::size_t count = operands.size() - 1;
    if (store && command != "create") return usage_error("--store is an option of create only");
    if (command == "create" && count >= 2)
        return create(operands[1], std::vector<std::string>(operands.begin() + 2, operands.end()),
                      store);
    if (command == "extract" && count == 3) return extract(operands[1], operands[2], operands[3]);
    if (command == "cat" && count == 2) return write_to_stdout(operands[1], operands[2]);
    if (command == "list" && count == 1) return list(operands[1]);
    if (command != "create" && command != "extract" && command != "cat" && command != "list")
        return usage_error("unknown command " + command);
    return usage_error("wrong number of arguments for " + command);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Entries are bytes: no newline translation on standard output.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    try {
        return run(argc, argv);
    } catch (const Failure& f) {
        return f.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "paktool: %s\n", e.what());
        return kFailed;
    }
}
