// File helpers shared by the test programs and the fuzz targets, free of
// GoogleTest: a failure to set up a file throws std::runtime_error, which
// fails the test that meets it.
#ifndef PAKTON_TEST_FILES_HPP
#define PAKTON_TEST_FILES_HPP

#include <string>

namespace pakton_test {

// A fresh folder in the system's temporary folder ($TMPDIR, or TEMP on
// Windows), removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Creates or replaces the file at path with content.
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

// The whole content of the file at path; "" when it cannot be read.
std::string read_file(const std::string& path);

// The process's open file descriptors (Linux; 0 elsewhere): a stream the
// library forgot to close shows up here even though its memory is still
// reachable.
int open_descriptors();

}  // namespace pakton_test

#endif  // PAKTON_TEST_FILES_HPP
