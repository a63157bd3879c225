// What both fuzz targets share: a scratch folder and the checks that end a
// run with abort() so that libFuzzer (or the replay program) records the
// input, among them that a message is one of the fixed ones.
#ifndef PAKTON_FUZZ_SUPPORT_HPP
#define PAKTON_FUZZ_SUPPORT_HPP

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "dorane_testing.h"
#include "expected_messages.hpp"
#include "files.hpp"

namespace pakton_fuzz {

[[noreturn]] inline void fail(const std::string& what) {
    fprintf(stderr, "pakton fuzz check failed: %s\n", what.c_str());
    abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

inline void check(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

// A folder of this process's own, removed at exit.
class Scratch {
public:
    Scratch() {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") +
                              "/pakton-fuzz.XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) fail("mkdtemp");
        path_ = pattern;
    }
    ~Scratch() {
        DIR* dir = opendir(path_.c_str());
        if (dir != nullptr) {
            while (dirent* e = readdir(dir)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") unlink(file(name).c_str());
            }
            closedir(dir);
        }
        rmdir(path_.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) fail("cannot write " + path);
}

inline void check_host_clean(const char* when) {
    dorane_Counters counters;
    dorane_GetCounters(&counters);
    check(counters.open_handles == 0, std::string("host handle left open ") + when);
    check(counters.live_reports == 0, std::string("host report not disposed of ") + when);
}

// Ends the run unless `message` is one of `allowed` (from expected_messages.hpp).
inline void check_message(const std::string& message, const std::vector<std::string>& allowed,
                          const char* operation) {
    check(pakton_test::is_one_of(allowed, message),
          std::string(operation) + " threw an unexpected message: \"" + message + "\"");
}

// ASCII upper-casing of a to z only, as the reader's lookup folds names.
inline std::string fold(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace pakton_fuzz

#endif  // PAKTON_FUZZ_SUPPORT_HPP
