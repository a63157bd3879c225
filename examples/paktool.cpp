// paktool: a small command-line front end over pakton's public interface.
//
//   paktool create [--store] ARCHIVE FILE...   add each FILE under its path, made relative
//   paktool extract ARCHIVE ENTRY OUTPUT       write ENTRY to OUTPUT ("-": standard output)
//   paktool cat ARCHIVE ENTRY                  write ENTRY to standard output
//   paktool list ARCHIVE                       each entry's size and name, one a line
//   paktool --help | --version
//
// Options may stand anywhere; "--" ends them. Errors go to standard error as
// "paktool: ARCHIVE[: ENTRY]: text", with the exit statuses below (9 and 11
// as unzip's). create stores each FILE as zip does (no leading "/", no ".."
// parts), writes the new archive in a private folder beside ARCHIVE (beside
// the file a symlinked ARCHIVE points to) and renames it onto ARCHIVE only
// once it reads back, so a failed or interrupted create leaves no partial
// archive and leaves a file already at ARCHIVE as it was; a replaced file's
// mode is kept, and a file the user may not write is not replaced.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#else
#  include <errno.h>
#  include <signal.h>
#  include <sys/stat.h>
#  include <unistd.h>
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

const char kUsageText[] =
    "usage: paktool create [--store] ARCHIVE FILE...\n"
    "       paktool extract ARCHIVE ENTRY OUTPUT   (OUTPUT - for standard output)\n"
    "       paktool cat ARCHIVE ENTRY\n"
    "       paktool list ARCHIVE\n"
    "       paktool --help | --version\n"
    "\n"
    "  create    a new ARCHIVE with each FILE under its path, deflated (--store:\n"
    "            stored unchanged); a leading / and .. parts are left out of names\n"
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

// The name zip stores a file under: separators made "/" and runs of them
// one, no leading "/" (nor a drive on Windows), no "." or ".." parts, so that
// no extracting tool writes it outside its folder.
std::string stored_name(const std::string& file) {
    std::string path = file;
#if defined(_WIN32)
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
#endif
    std::string name;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != "." && part != "..") {
            if (!name.empty()) name += '/';
            name += part;
        }
        start = end + 1;
    }
    return name;
}

#if defined(_WIN32)
bool file_exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// The archive as the user named it.
std::string replaced_file(const std::string& archive) { return archive; }

// Whether an existing file may be replaced: not when it is read-only.
bool may_replace(const std::string& path) {
    return _access(path.c_str(), 0) != 0 || _access(path.c_str(), 2) == 0;
}

// A temporary file beside the target, the first name no file holds; removed
// unless committed.
class TemporaryArchive {
public:
    explicit TemporaryArchive(const std::string& target, const std::string&) {
        for (unsigned n = 0;; ++n) {
            path_ = target + ".paktool-" + std::to_string(n);
            if (!file_exists(path_)) break;
        }
    }
    ~TemporaryArchive() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    const std::string& path() const { return path_; }
    // Moves the new archive onto target; false when it cannot.
    bool commit(const std::string& target) {
        // Windows' rename does not replace an existing file.
        if (std::rename(path_.c_str(), target.c_str()) != 0 &&
            (std::remove(target.c_str()) != 0 || std::rename(path_.c_str(), target.c_str()) != 0))
            return false;
        path_.clear();
        return true;
    }

private:
    TemporaryArchive(const TemporaryArchive&);
    TemporaryArchive& operator=(const TemporaryArchive&);
    std::string path_;
};
#else
// The file that writing to archive writes: a symlink followed to its
// target, which need not exist yet; the link stays as it is. Throws a
// Failure for a loop of links.
std::string replaced_file(const std::string& archive) {
    std::string path = archive;
    for (int links = 0; links < 40; ++links) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
        const ssize_t got = readlink(path.c_str(), target.data(), target.size());
        if (got < 0 || static_cast<std::size_t>(got) >= target.size()) return path;
        const std::string to(target.data(), static_cast<std::size_t>(got));
        const std::size_t slash = path.rfind('/');
        path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    }
    throw fail(kFailed, archive, "too many levels of symbolic links");
}

// Whether an existing file may be replaced: as zip, not one the user may not
// write. A missing file may be created.
bool may_replace(const std::string& path) {
    return access(path.c_str(), F_OK) != 0 || access(path.c_str(), W_OK) == 0;
}

// What the signal handler removes: set before it is installed, cleared after
// it is taken away.
const char* volatile g_temporary_file = nullptr;
const char* volatile g_temporary_folder = nullptr;
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporary_and_die(int sig) {
    if (g_temporary_file != nullptr) unlink(g_temporary_file);
    if (g_temporary_folder != nullptr) rmdir(g_temporary_folder);
    signal(sig, SIG_DFL);
    raise(sig);
}

// A private folder (mode 0700, made by mkdtemp) beside the target, holding
// the new archive: nobody else can place anything in it. Both are removed
// unless committed, also when SIGINT, SIGTERM or SIGHUP ends the program
// (signals the caller ignores, as under nohup, stay ignored).
class TemporaryArchive {
public:
    // Throws a Failure when the folder cannot be made.
    TemporaryArchive(const std::string& target, const std::string& archive) {
        const std::size_t slash = target.rfind('/');
        std::string pattern = slash == std::string::npos ? std::string()
                                                         : target.substr(0, slash + 1);
        pattern += ".paktool-XXXXXX";
        // Both names are made in full before the folder exists, so that
        // nothing can fail between its making and the handler's arming.
        folder_ = pattern;
        path_ = pattern + "/new.zip";
        // The signals wait until the handler knows what to remove.
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = remove_temporary_and_die;
        sigemptyset(&action.sa_mask);
        for (int sig : kCleanupSignals) sigaddset(&action.sa_mask, sig);
        sigset_t before;
        sigprocmask(SIG_BLOCK, &action.sa_mask, &before);
        if (mkdtemp(&folder_[0]) == nullptr) {
            const int error = errno;
            sigprocmask(SIG_SETMASK, &before, nullptr);
            throw fail(kFailed, archive,
                       std::string("cannot create a temporary folder beside it: ") +
                           std::strerror(error));
        }
        std::copy(folder_.begin(), folder_.end(), path_.begin());
        g_temporary_file = path_.c_str();
        g_temporary_folder = folder_.c_str();
        for (std::size_t i = 0; i < kSignals; ++i) {
            struct sigaction old;
            installed_[i] = sigaction(kCleanupSignals[i], nullptr, &old) == 0 &&
                            old.sa_handler != SIG_IGN &&
                            sigaction(kCleanupSignals[i], &action, &saved_[i]) == 0;
        }
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    ~TemporaryArchive() {
        if (!path_.empty()) unlink(path_.c_str());
        rmdir(folder_.c_str());
        for (std::size_t i = 0; i < kSignals; ++i)
            if (installed_[i]) sigaction(kCleanupSignals[i], &saved_[i], nullptr);
        g_temporary_file = nullptr;
        g_temporary_folder = nullptr;
    }
    const std::string& path() const { return path_; }
    // Gives the new archive the replaced file's permissions, never wider (no
    // set-user-ID, set-group-ID or sticky bit); a new file keeps the
    // 0666 & ~umask it was created with. Then moves it onto target; false
    // when that cannot be done.
    bool commit(const std::string& target) {
        struct stat st;
        if (stat(target.c_str(), &st) == 0 && chmod(path_.c_str(), st.st_mode & 0777) != 0)
            return false;
        if (rename(path_.c_str(), target.c_str()) != 0) return false;
        g_temporary_file = nullptr;
        path_.clear();
        return true;
    }

private:
    TemporaryArchive(const TemporaryArchive&);
    TemporaryArchive& operator=(const TemporaryArchive&);
    static const std::size_t kSignals = sizeof kCleanupSignals / sizeof kCleanupSignals[0];
    std::string folder_;
    std::string path_;
    bool installed_[kSignals] = {};
    struct sigaction saved_[kSignals];
};
#endif

// Adds every file to the archive at path and finishes it.
void write_archive(const std::string& archive, const std::string& path,
                   const std::vector<std::string>& files, const std::vector<std::string>& names,
                   bool store) {
    boost::shared_ptr<Zipper> zipper;
    try {
        zipper = Zipper::CreateZipFile(path, "");
    } catch (const ZipException& e) {
        throw fail(kFailed, archive, e.what());
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        try {
            if (!store) {
                zipper->AddFile(file, names[i]);
                continue;
            }
            // AddFile always deflates; a stored entry goes through AddData.
            std::vector<char> content;
            if (!read_file(file, content))
                throw fail(kFailed, archive + ": " + file, "cannot read file");
            zipper->AddData(content.data(), static_cast<unsigned int>(content.size()), names[i],
                            true);
        } catch (const ZipException& e) {
            throw fail(kFailed, archive + ": " + file, e.what());
        }
    }
}  // the archive is finished when zipper goes out of scope

// The archive's release reports nothing: reading it back tells whether its
// central directory was written and lists every entry, in order.
void check_archive(const std::string& archive, const std::string& path,
                   const std::vector<std::string>& names) {
    try {
        boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(path, "");
        if (unzipper->EntryNames() != names)
            throw fail(kFailed, archive, "the written archive does not list every file");
    } catch (const ZipException& e) {
        throw fail(kFailed, archive,
                   std::string("the written archive does not read back: ") + e.what());
    }
}

int create(const std::string& archive, const std::vector<std::string>& files, bool store) {
    std::vector<std::string> names;
    for (const std::string& file : files) {
        names.push_back(stored_name(file));
        if (names.back().empty())
            throw fail(kFailed, archive + ": " + file, "no name to store it under");
        if (names.back() != file)
            std::fprintf(stderr, "paktool: %s: %s: stored as %s\n", archive.c_str(), file.c_str(),
                         names.back().c_str());
    }
    const std::string target = replaced_file(archive);
    if (!may_replace(target)) throw fail(kFailed, archive, "cannot replace it: Permission denied");
    TemporaryArchive temporary(target, archive);
    write_archive(archive, temporary.path(), files, names, store);
    check_archive(archive, temporary.path(), names);
    if (!temporary.commit(target))
        throw fail(kFailed, archive, "cannot replace the file with the new archive");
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
        // An empty entry's buffer has no data to pass to fwrite.
        if ((got > 0 && std::fwrite(buffer.data(), 1, got, stdout) != got) ||
            std::fflush(stdout) != 0)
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
