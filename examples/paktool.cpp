// paktool: a small command-line front end over pakton's public interface.
//
//   paktool create [--store] ARCHIVE FILE...   add each FILE (a folder with all it holds)
//   paktool extract ARCHIVE ENTRY OUTPUT       write ENTRY to OUTPUT ("-": standard output)
//   paktool cat ARCHIVE ENTRY                  write ENTRY to standard output
//   paktool list [-v] ARCHIVE                  each entry's size and name, one a line
//   paktool test ARCHIVE                       read every entry and check its CRC-32
//   paktool --help | --version
//
// Options may stand anywhere; "--" ends them. Errors go to standard error as
// "paktool: ARCHIVE[: ENTRY][: FILE]: text", with unzip's exit statuses where
// one fits. Entries are streamed in pieces, whatever their size. create
// stores each FILE as zip does (no leading "/", no ".." parts), writes the
// new archive in a private folder beside ARCHIVE (beside the file a
// symlinked ARCHIVE points to) and renames it onto ARCHIVE only once it is
// finished and reads back, so a failed or interrupted create leaves no
// partial archive and leaves a file already at ARCHIVE as it was; a replaced
// file's mode is kept, and a file the user may not write is not replaced.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#  include <windows.h>
#else
#  include <errno.h>
#  include <fcntl.h>
#  include <signal.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include "pakton.hpp"

using qarv::pakton_ns::EntryInfo;
using qarv::pakton_ns::EntrySink;
using qarv::pakton_ns::EntrySource;
using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;
namespace messages = qarv::pakton_ns::messages;
namespace fs = std::filesystem;

namespace {

// Exit statuses: unzip's values where one fits.
const int kFailed = 1;        // any other failure
const int kDamaged = 2;       // damaged data, a CRC-32 that does not match, an unreadable directory
const int kNoArchive = 9;     // the archive is missing, unreadable or no ZIP archive
const int kUsage = 10;        // a command line paktool does not understand
const int kNoEntry = 11;      // the archive holds no such entry
const int kUnsupported = 81;  // an entry that cannot be opened (encrypted, another method)

const char kOutOfMemory[] = "out of memory";

const char kUsageText[] =
    "usage: paktool create [--store] ARCHIVE FILE...\n"
    "       paktool extract ARCHIVE ENTRY OUTPUT   (OUTPUT - for standard output)\n"
    "       paktool cat ARCHIVE ENTRY\n"
    "       paktool list [-v] ARCHIVE\n"
    "       paktool test ARCHIVE\n"
    "       paktool --help | --version\n"
    "\n"
    "  create    a new ARCHIVE with each FILE under its path, deflated (--store:\n"
    "            stored unchanged), a folder with everything in it; a leading /\n"
    "            and .. parts are left out of names\n"
    "  extract   write ENTRY of ARCHIVE to the file OUTPUT (a folder entry: make\n"
    "            the folder OUTPUT)\n"
    "  cat       write ENTRY of ARCHIVE to standard output\n"
    "  list      print each entry's size in bytes and name, one entry a line\n"
    "            (-v: also compressed size, ratio, method and CRC-32)\n"
    "  test      read every entry of ARCHIVE and check its CRC-32\n"
    "\n"
    "exit status: 0 done, 1 failed, 2 damaged archive, 9 archive missing or\n"
    "unreadable, 10 usage error, 11 entry not found, 81 entry encrypted or of\n"
    "an unsupported method\n";

// A failure already told to the user, carrying its exit status.
struct Failure {
    int status;
};

// A disk file or standard output that failed, with what was tried and the
// system's reason; thrown by the sinks and sources, so that the library's
// call ends with it unchanged.
struct DiskFailure {
    std::string text;
};

DiskFailure disk_failure(const char* action, int error) {
    return DiskFailure{std::string(action) + ": " + std::strerror(error)};
}

// A name as it is safe to show on a terminal, as unzip shows it: each
// control byte (0x00 to 0x1F, 0x7F) as ^ and a letter (^@ ^A ... ^[ ... ^?),
// every other byte as it is.
std::string shown(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += '^';
            out += static_cast<char>(byte ^ 0x40);
        } else {
            out += c;
        }
    }
    return out;
}

// Reports "paktool: where: text" and gives the failure to throw. Names in
// both come from the command line, the disk or the archive: shown escaped.
Failure fail(int status, const std::string& where, const std::string& text) {
    std::fprintf(stderr, "paktool: %s: %s\n", shown(where).c_str(), shown(text).c_str());
    return Failure{status};
}

int usage_error(const std::string& text) {
    std::fprintf(stderr, "paktool: %s\n%s", shown(text).c_str(), kUsageText);
    return kUsage;
}

// The exit status for a failure the library reported for an entry.
int entry_status(const ZipException& e) {
    const char* const text = e.what();
    if (std::strcmp(text, messages::kFileNotFound) == 0) return kNoEntry;
    if (std::strcmp(text, messages::kCannotOpenEntry) == 0) return kUnsupported;
    if (std::strcmp(text, messages::kReadError) == 0 ||
        std::strcmp(text, messages::kCrcError) == 0 ||
        std::strcmp(text, messages::kUnknownError) == 0)
        return kDamaged;
    return kFailed;
}

boost::shared_ptr<Unzipper> open_archive(const std::string& archive) {
    try {
        return Unzipper::OpenFile(archive, "");
    } catch (const ZipException& e) {
        throw fail(std::strcmp(e.what(), messages::kCannotOpenFile) == 0 ? kNoArchive : kFailed,
                   archive, e.what());
    } catch (const std::bad_alloc&) {
        throw fail(kFailed, archive, kOutOfMemory);
    }
}

// Which file an open descriptor is, so that extract never writes over the
// archive it reads, whatever path or link names it: the device and inode,
// on Windows the volume and file index.
struct FileId {
    bool known;
    unsigned long long volume;
    unsigned long long index;
    bool operator==(const FileId& other) const {
        return known && other.known && volume == other.volume && index == other.index;
    }
};

FileId id_of(int fd) {
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION info;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return FileId{false, 0, 0};
    return FileId{true, info.dwVolumeSerialNumber,
                  (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
                      info.nFileIndexLow};
#else
    struct stat st;
    if (fstat(fd, &st) != 0) return FileId{false, 0, 0};
    return FileId{true, static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino)};
#endif
}

FileId id_of_path(const std::string& path) {
#if defined(_WIN32)
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
#endif
    if (fd < 0) return FileId{false, 0, 0};
    const FileId id = id_of(fd);
#if defined(_WIN32)
    _close(fd);
#else
    close(fd);
#endif
    return id;
}

// Takes an entry's bytes and forgets them: test reads each entry whole, and
// the library checks its CRC-32 at the end.
class DiscardSink : public EntrySink {
public:
    void Write(const char*, unsigned int) override {}
};

// Hands an entry's bytes to standard output as they come.
class StdoutSink : public EntrySink {
public:
    void Write(const char* data, unsigned int size) override {
        if (std::fwrite(data, 1, size, stdout) != size)
            throw disk_failure("cannot write to standard output", errno);
    }
    void Close() {
        if (std::fflush(stdout) != 0) throw disk_failure("cannot write to standard output", errno);
    }
};

// The output file of extract, created at the first byte (or at the end, for
// an empty entry), so that an entry that is not found or cannot be opened
// leaves no file. Once created it is kept, holding what was written, when
// the extraction fails later, as unzip keeps it.
class OutputFileSink : public EntrySink {
public:
    OutputFileSink(const std::string& path, const FileId& archive)
        : path_(path), archive_(archive) {}
    ~OutputFileSink() override {
        if (out_ != nullptr) std::fclose(out_);
    }
    OutputFileSink(const OutputFileSink&) = delete;
    OutputFileSink& operator=(const OutputFileSink&) = delete;
    void Write(const char* data, unsigned int size) override {
        Open();
        if (std::fwrite(data, 1, size, out_) != size) throw disk_failure("cannot write", errno);
    }
    void Close() {
        Open();
        std::FILE* const out = out_;
        out_ = nullptr;
        if (std::fclose(out) != 0) throw disk_failure("cannot write", errno);
    }

private:
    // Opened without truncating first, so that the archive itself, under
    // any name, is seen and left as it is.
    void Open() {
        if (out_ != nullptr) return;
#if defined(_WIN32)
        const int fd = _open(path_.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
#endif
        if (fd < 0) throw disk_failure("cannot create", errno);
        int error = 0;
        if (id_of(fd) == archive_) {
            error = -1;
#if defined(_WIN32)
        } else if (_chsize(fd, 0) != 0) {
#else
        } else if (ftruncate(fd, 0) != 0) {
#endif
            error = errno;
        } else {
#if defined(_WIN32)
            out_ = _fdopen(fd, "wb");
#else
            out_ = fdopen(fd, "wb");
#endif
            if (out_ != nullptr) return;
            error = errno;
        }
#if defined(_WIN32)
        _close(fd);
#else
        close(fd);
#endif
        if (error < 0) throw DiskFailure{"cannot create: it is the archive being read"};
        throw disk_failure("cannot create", error);
    }

    std::string path_;
    FileId archive_;
    std::FILE* out_ = nullptr;
};

// Gives a disk file's content to AddFrom in pieces.
class FileSource : public EntrySource {
public:
    explicit FileSource(std::FILE* in) : in_(in) {}
    unsigned int Read(char* buffer, unsigned int capacity) override {
        const std::size_t got = std::fread(buffer, 1, capacity, in_);
        if (std::ferror(in_)) throw disk_failure("cannot read", errno);
        return static_cast<unsigned int>(got);
    }

private:
    std::FILE* in_;
};

// A disk file opened for create; closed on every way out.
class InputFile {
public:
    explicit InputFile(const std::string& path) : in_(std::fopen(path.c_str(), "rb")) {
        if (in_ == nullptr) throw disk_failure("cannot open", errno);
    }
    ~InputFile() {
        if (in_ != nullptr) std::fclose(in_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    std::FILE* get() const { return in_; }
    bool IsRegular() const {
#if defined(_WIN32)
        struct _stat64 st;
        return _fstat64(_fileno(in_), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
        struct stat st;
        return fstat(fileno(in_), &st) == 0 && S_ISREG(st.st_mode);
#endif
    }

private:
    std::FILE* in_;
};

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

// One entry that create adds: a disk file or a folder (its name ends in
// "/"), and the FILE of the command line it comes from.
struct Input {
    std::string file;
    std::string name;
    bool folder;
    bool regular;  // a regular file, as the walk saw it
};

// A name as readers look it up: the letters a to z upper-cased.
std::string folded(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Adds file under name, and when it is a folder everything in it, in the
// order of the names, depth first, as zip does. ancestors are the folders
// being walked (their canonical paths), so that a link back to one of them
// is refused instead of walked for ever.
void collect(const std::string& archive, const std::string& file, const std::string& name,
             std::vector<Input>& inputs, std::set<fs::path>& ancestors) {
    const std::string where = archive + ": " + file;
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (error) throw fail(kFailed, where, "cannot open: " + error.message());
    if (!fs::is_directory(status)) {
        inputs.push_back(Input{file, name, false, fs::is_regular_file(status)});
        return;
    }
    inputs.push_back(Input{file, name + "/", true, false});
    const fs::path canonical = fs::canonical(file, error);
    if (error) throw fail(kFailed, where, "cannot read folder: " + error.message());
    if (!ancestors.insert(canonical).second)
        throw fail(kFailed, where, "a link to a folder that holds it");
    std::vector<std::string> children;
    for (fs::directory_iterator it(file, error), end; !error && it != end; it.increment(error))
        children.push_back(it->path().filename().string());
    if (error) throw fail(kFailed, where, "cannot read folder: " + error.message());
    std::sort(children.begin(), children.end());
    const std::string prefix = file.back() == '/' ? file : file + "/";
    for (const std::string& child : children)
        collect(archive, prefix + child, name + "/" + child, inputs, ancestors);
    ancestors.erase(canonical);
}

// Adds one disk file: stored through AddFrom, deflated through AddFile,
// both in pieces. A device or pipe is refused before it is opened (a pipe's
// open would wait for a writer); the file is opened here first so that a
// failure carries the system's reason.
void add_file(Zipper& zipper, const Input& input, bool store) {
    if (!input.regular) throw DiskFailure{messages::kNotRegularFile};
    InputFile in(input.file);
    if (!in.IsRegular()) throw DiskFailure{messages::kNotRegularFile};
    if (store) {
        FileSource source(in.get());
        zipper.AddFrom(source, input.name, true);
    } else {
        zipper.AddFile(input.file, input.name);
    }
}

// Adds every input to the archive at path and finishes it; a failed finish
// is reported, as the release could not.
void write_archive(const std::string& archive, const std::string& path,
                   const std::vector<Input>& inputs, bool store) {
    boost::shared_ptr<Zipper> zipper;
    try {
        zipper = Zipper::CreateZipFile(path, "");
    } catch (const ZipException& e) {
        throw fail(kFailed, archive, e.what());
    }
    for (const Input& input : inputs) {
        const std::string where = archive + ": " + input.file;
        try {
            if (input.folder)
                zipper->AddData("", 0, input.name, true);  // as zip writes one: stored, empty
            else add_file(*zipper, input, store);
        } catch (const ZipException& e) {
            throw fail(kFailed, where, e.what());
        } catch (const DiskFailure& e) {
            throw fail(kFailed, where, e.text);
        } catch (const std::bad_alloc&) {
            throw fail(kFailed, where, kOutOfMemory);
        }
    }
    try {
        zipper->Finish();
    } catch (const ZipException& e) {
        throw fail(kFailed, archive, e.what());
    }
}

// Reading the finished archive back tells that every entry is listed, in
// order.
void check_archive(const std::string& archive, const std::string& path,
                   const std::vector<Input>& inputs) {
    std::vector<std::string> names;
    for (const Input& input : inputs) names.push_back(input.name);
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
    std::vector<Input> inputs;
    try {
        for (const std::string& file : files) {
            const std::string name = stored_name(file);
            if (name.empty())
                throw fail(kFailed, archive + ": " + file, "no name to store it under");
            if (name != file)
                std::fprintf(stderr, "paktool: %s: %s: stored as %s\n", shown(archive).c_str(),
                             shown(file).c_str(), shown(name).c_str());
            std::set<fs::path> ancestors;
            collect(archive, file, name, inputs, ancestors);
        }
        // A reader by name finds the first of names that fold alike: a
        // second one could never be read back.
        std::map<std::string, std::size_t> seen;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const auto earlier = seen.emplace(folded(inputs[i].name), i);
            if (!earlier.second) {
                const Input& first = inputs[earlier.first->second];
                throw fail(kFailed, archive + ": " + inputs[i].file,
                           "the name " + inputs[i].name + " matches the earlier " + first.name +
                               " with the letters a-z folded");
            }
        }
    } catch (const std::bad_alloc&) {
        throw fail(kFailed, archive, kOutOfMemory);
    }
    const std::string target = replaced_file(archive);
    if (!may_replace(target)) throw fail(kFailed, archive, "cannot replace it: Permission denied");
    TemporaryArchive temporary(target, archive);
    write_archive(archive, temporary.path(), inputs, store);
    check_archive(archive, temporary.path(), inputs);
    if (!temporary.commit(target))
        throw fail(kFailed, archive, "cannot replace the file with the new archive");
    return 0;
}

// Streams the entry to standard output piece by piece, in constant memory.
// Its CRC-32 is checked after the last piece: a damaged entry has been
// written by then, as unzip -p writes it, and the exit status tells.
int write_to_stdout(const std::string& archive, const std::string& entry) {
    boost::shared_ptr<Unzipper> unzipper = open_archive(archive);
    const std::string where = archive + ": " + entry;
    try {
        StdoutSink sink;
        unzipper->ExtractTo(entry, sink);
        sink.Close();
    } catch (const ZipException& e) {
        throw fail(entry_status(e), where, e.what());
    } catch (const DiskFailure& e) {
        throw fail(kFailed, where, e.text);
    } catch (const std::bad_alloc&) {
        throw fail(kFailed, where, kOutOfMemory);
    }
    return 0;
}

int extract(const std::string& archive, const std::string& entry, const std::string& output) {
    if (output == "-") return write_to_stdout(archive, entry);
    boost::shared_ptr<Unzipper> unzipper = open_archive(archive);
    const std::string where = archive + ": " + entry;
    try {
        // Only '/' ends a folder entry's name and lookups fold letters alone,
        // so the entry found for a name ending in '/' is a folder entry.
        if (!entry.empty() && entry.back() == '/') {
            unzipper->EntrySize(entry);  // "File not found in archive" when there is none
            std::error_code error;
            if (!fs::create_directory(output, error) && (error || !fs::is_directory(output)))
                throw fail(kFailed, where + ": " + output,
                           "cannot create folder: " +
                               (error ? error.message() : std::string(std::strerror(EEXIST))));
            return 0;
        }
        OutputFileSink sink(output, id_of_path(archive));
        unzipper->ExtractTo(entry, sink);
        sink.Close();
    } catch (const ZipException& e) {
        throw fail(entry_status(e), where, e.what());
    } catch (const DiskFailure& e) {
        throw fail(kFailed, where + ": " + output, e.text);
    } catch (const std::bad_alloc&) {
        throw fail(kFailed, where, kOutOfMemory);
    }
    return 0;
}

std::vector<EntryInfo> entries_of(Unzipper& unzipper, const std::string& archive) {
    try {
        return unzipper.Entries();
    } catch (const ZipException& e) {
        throw fail(entry_status(e), archive, e.what());
    } catch (const std::bad_alloc&) {
        throw fail(kFailed, archive, kOutOfMemory);
    }
}

// The compression method as unzip -v names it; Deflate without its level,
// which the central record's flags would tell.
std::string method_name(unsigned short method) {
    switch (method) {
    case 0: return "Stored";
    case 1: return "Shrunk";
    case 6: return "Implod";
    case 8: return "Defl";
    case 9: return "Def64";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 98: return "PPMd";
    default: {
        char text[16];
        std::snprintf(text, sizeof text, "Unk:%03u", static_cast<unsigned>(method));
        return text;
    }
    }
}

// How much smaller the compressed data is, in per cent, as unzip -v shows
// it: tenths of a per cent rounded half up (over a thousandth of the size
// for sizes above two million), then rounded to the whole number; "-" when
// the data grew by a tenth or more, even where that rounds to 0%, and 100%
// either way for exactly a hundred.
std::string ratio(unsigned int size, unsigned int compressed) {
    if (size == 0) return "0%";
    const unsigned long long u = size;
    const unsigned long long c = compressed;
    const unsigned long long diff = u >= c ? u - c : c - u;
    unsigned long long tenths;
    if (u > 2000000) {
        const unsigned long long denominator = u / 1000;
        tenths = (diff + denominator / 2) / denominator;
    } else {
        tenths = (diff * 1000 + u / 2) / u;
    }
    const unsigned long long percent = (tenths + 5) / 10;
    const bool grew = c > u && tenths != 0 && percent != 100;
    return (grew ? "-" : "") + std::to_string(percent) + "%";
}

// Prints every central-directory record, one a line, in the archive's
// order, with unzip -l's columns (unzip -v's for verbose) but the date and
// time, which pakton does not store.
int list(const std::string& archive, bool verbose) {
    boost::shared_ptr<Unzipper> unzipper = open_archive(archive);
    for (const EntryInfo& info : entries_of(*unzipper, archive)) {
        if (verbose)
            std::printf("%8u  %-7s%8u %4s %08x  %s\n", info.size, method_name(info.method).c_str(),
                        info.compressedSize, ratio(info.size, info.compressedSize).c_str(),
                        info.crc32, shown(info.name).c_str());
        else std::printf("%9u  %s\n", info.size, shown(info.name).c_str());
    }
    if (std::fflush(stdout) != 0)
        throw fail(kFailed, archive,
                   std::string("cannot write to standard output: ") + std::strerror(errno));
    return 0;
}

// Reads every entry by its place in the archive, so that entries whose
// names match alike are each read, and checks its CRC-32: a line for each
// failure, then unzip -t's summary. The status is that of a damaged entry
// when there is one, else that of an entry that cannot be opened.
int test(const std::string& archive) {
    boost::shared_ptr<Unzipper> unzipper = open_archive(archive);
    const std::vector<EntryInfo> entries = entries_of(*unzipper, archive);
    bool damaged = false;
    bool unsupported = false;
    bool other = false;
    for (unsigned int i = 0; i < entries.size(); ++i) {
        const std::string where = archive + ": " + entries[i].name;
        try {
            DiscardSink sink;
            unzipper->ExtractEntryTo(i, sink);
        } catch (const ZipException& e) {
            const int failed = entry_status(e);
            fail(failed, where, e.what());
            damaged = damaged || failed == kDamaged;
            unsupported = unsupported || failed == kUnsupported;
            other = other || (failed != kDamaged && failed != kUnsupported);
        } catch (const std::bad_alloc&) {
            fail(kFailed, where, kOutOfMemory);
            other = true;
        }
    }
    const int status = damaged ? kDamaged : unsupported ? kUnsupported : other ? kFailed : 0;
    if (status == 0)
        std::printf("No errors detected in compressed data of %s.\n", shown(archive).c_str());
    else std::printf("At least one error was detected in %s.\n", shown(archive).c_str());
    if (std::fflush(stdout) != 0)
        throw fail(kFailed, archive,
                   std::string("cannot write to standard output: ") + std::strerror(errno));
    return status;
}

int run(int argc, char** argv) {
    std::vector<std::string> operands;
    bool store = false;
    bool verbose = false;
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
        } else if (arg == "-v") {
            verbose = true;
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    if (operands.empty()) return usage_error("no command given");
    const std::string command = operands[0];
    const std::size_t count = operands.size() - 1;
    if (store && command != "create") return usage_error("--store is an option of create only");
    if (verbose && command != "list") return usage_error("-v is an option of list only");
    if (command == "create" && count >= 2)
        return create(operands[1], std::vector<std::string>(operands.begin() + 2, operands.end()),
                      store);
    if (command == "extract" && count == 3) return extract(operands[1], operands[2], operands[3]);
    if (command == "cat" && count == 2) return write_to_stdout(operands[1], operands[2]);
    if (command == "list" && count == 1) return list(operands[1], verbose);
    if (command == "test" && count == 1) return test(operands[1]);
    if (command != "create" && command != "extract" && command != "cat" && command != "list" &&
        command != "test")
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
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "paktool: %s\n", kOutOfMemory);
        return kFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "paktool: %s\n", e.what());
        return kFailed;
    }
}
