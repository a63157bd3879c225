// Whether a path names a file that was opened earlier, whatever name it has
// now: by the file's identity (device and inode on POSIX, volume serial
// number and file index on Windows), or by its absolute path where the
// identity cannot be had.
#ifndef PAKTON_FILE_IDENTITY_HPP
#define PAKTON_FILE_IDENTITY_HPP

#include <stdint.h>

#include <filesystem>
#include <string>

namespace qarv {
namespace pakton_ns {

struct FileIdentity {
    bool known;  // false: the file could not be asked (missing, no access)
    uint64_t volume;
    uint64_t index;
};

// The identity of the file that path names now, links followed. Never
// throws.
FileIdentity identity_of(const std::string& path);

// A file as it was opened: its path made absolute before the open, so that a
// later change of the working directory does not move it, and its identity
// taken right after the open.
class OpenedFile {
public:
    // Throws only std::bad_alloc: a path that cannot be held as one (on
    // Windows a narrow path is converted through the code page) leaves the
    // path unknown.
    explicit OpenedFile(const std::string& path);
    // Takes the identity of the file path names now. Never throws.
    void Identify(const std::string& path);
    // True when path names this file: the same identity, or where either
    // identity is unknown the same existing file by path (links, "..",
    // another working directory). A path that does not exist is not the
    // file, and failures to tell count as "not the same". Throws only
    // std::bad_alloc.
    bool IsNamedBy(const std::string& path) const;

private:
    std::filesystem::path absolute_;  // empty where unknown
    FileIdentity identity_;
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_FILE_IDENTITY_HPP
