// File helpers shared by the test programs and the fuzz targets, free of
// GoogleTest.
#ifndef PAKTON_TEST_FILES_HPP
#define PAKTON_TEST_FILES_HPP

#include <string>

namespace pakton_test {

// The whole content of the file at path; "" when it cannot be read.
std::string read_file(const std::string& path);

// The process's open file descriptors (Linux; 0 elsewhere): a stream the
// library forgot to close shows up here even though its memory is still
// reachable.
int open_descriptors();

}  // namespace pakton_test

#endif  // PAKTON_TEST_FILES_HPP
