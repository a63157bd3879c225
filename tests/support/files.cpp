/*
 * Sets up and inspects real files for the tests through the standard library, with POSIX calls for
 * existence and descriptor counts. Failures in creating a folder or writing a file throw; those in
 * reading or removing are swallowed.
 */
#include "files.hpp"

#if defined(__linux__)
#  include <dirent.h>
#endif

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace pakton_test {

// With forward slashes, so that paths built with file() look the same
// everywhere.
TempDir::TempDir() {
    namespace fs = std::filesystem;
    // Shared by all TempDir objects, so two made at the same clock tick still get different names.
    static std::atomic<unsigned> counter(0);
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    const unsigned long long stamp = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("pakton-test." + std::to_string(stamp % 1000000007ull) +
                                           "." + std::to_string(counter.fetch_add(1)));
        // False without an error when the folder already exists; the next attempt then has a new
        // counter value.
        if (fs::create_directory(candidate, error)) {
            path_ = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot create a folder in " + base.string());
}

TempDir::~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the stream, so a late write error shows in the check below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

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
    // Counts ".", ".." and the descriptor of dir itself as well, so only the difference between
    // two calls is meaningful.
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
#else
    return 0;
#endif
}

}  // namespace pakton_test
