#include "files.hpp"

#if defined(__linux__)
#  include <dirent.h>
#endif

#include <fstream>
#include <sstream>

namespace pakton_test {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

int open_descriptors() {
#if defined(__linux__)
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
#else
    return 0;
#endif
}

}  // namespace pakton_test
