#include "file_kind.hpp"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/stat.h>
#endif

namespace qarv {
namespace pakton_ns {

bool names_other_than_a_file(const std::string& path) noexcept {
#if defined(_WIN32)
    // No access rights asked for and every sharing mode allowed, as for a
    // file's identity; folders open too. A device (NUL, CON, COM1) or a pipe
    // is not a disk file.
    HANDLE file = CreateFileA(path.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool other = GetFileType(file) != FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION info;
    if (!other && GetFileInformationByHandle(file, &info))
        other = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(file);
    return other;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
#endif
}

}  // namespace pakton_ns
}  // namespace qarv
