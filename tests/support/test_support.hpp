// Helpers shared by the test programs: folders and sparse files (beside
// those of files.hpp), running the peer tools, and the host stand-in's
// bookkeeping.
#ifndef PAKTON_TEST_SUPPORT_HPP
#define PAKTON_TEST_SUPPORT_HPP

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "dorane_testing.h"
#include "files.hpp"

namespace pakton_test {

// Creates a folder and any missing parents; false on failure.
bool make_dirs(const std::string& path);
// Creates or replaces path with a file of size bytes that takes no space
// where the file system allows (a sparse file); false when the file cannot
// have that size here.
bool make_sparse_file(const std::string& path, unsigned long long size);

// Runs a shell command; returns its exit status (-1 when it could not run).
int run(const std::string& command);
// Runs a shell command and returns what it printed on standard output.
std::string run_output(const std::string& command, int* status = nullptr);
// True when the program is on PATH.
bool have_tool(const std::string& program);
// Quotes a string for the shell.
std::string shell_quote(const std::string& text);

// 1 where the peer tools and POSIX facilities are at hand (the Linux
// builds), 0 in the Windows build under Wine; the build sets it, see
// tests/CMakeLists.txt. Code that uses fork, /dev/full, sparse files or a
// shell is wrapped in #if PAKTON_TEST_HOST_TOOLS.
#ifndef PAKTON_TEST_HOST_TOOLS
#  if defined(_WIN32)
#    define PAKTON_TEST_HOST_TOOLS 0
#  else
#    define PAKTON_TEST_HOST_TOOLS 1
#  endif
#endif

// Skips the current test where the peer tools and POSIX facilities are not.
#define PAKTON_REQUIRE_HOST_TOOLS() \
  do { \
    if (!PAKTON_TEST_HOST_TOOLS) GTEST_SKIP() << "needs the Linux side's tools"; \
  } while (0)

// Skips the current test when a peer tool is missing (always on Windows).
#define PAKTON_REQUIRE_TOOL(program) \
  do { \
    if (!::pakton_test::have_tool(program)) GTEST_SKIP() << (program) << " is not installed"; \
  } while (0)

// The stand-in's counters now.
dorane_Counters host_counters();

// Fails the test when a host handle is open or a report was not disposed of.
void expect_host_clean();

// The host's open handles and live reports, as a pair for one comparison.
std::pair<long, long> host_state();
// While a writer is alive: its archive is the one open handle, no report lives.
inline const std::pair<long, long> kOnlyTheArchive(1, 0);

// Counts host calls from construction on; clears any armed fault when it goes.
class HostCalls {
public:
    HostCalls();
    ~HostCalls();
    unsigned long total() const;
    unsigned long of(dorane_Operation op) const;
};

// Lowers the host's position limit; restores the normal one however the test
// ends.
class PositionLimit {
public:
    explicit PositionLimit(uint32_t limit);
    ~PositionLimit();
    PositionLimit(const PositionLimit&) = delete;
    PositionLimit& operator=(const PositionLimit&) = delete;
};

// minizip 1.1 leaks the central record it allocates for an entry when the
// entry's local header cannot be written: zipOpenNewFileInZip4_64 returns
// without freeing it, and no later call can. A call expected to fail that way
// runs with leak checking off; every other path stays checked.
class HeaderFailureLeak {
public:
    explicit HeaderFailureLeak(bool expected);
    ~HeaderFailureLeak();
    HeaderFailureLeak(const HeaderFailureLeak&) = delete;
    HeaderFailureLeak& operator=(const HeaderFailureLeak&) = delete;

private:
    bool expected_;
};

// The message of the ZipException that f throws, "" when it throws nothing;
// anything else that f throws is named as such, so that it cannot pass for a
// message.
std::string thrown_by(const std::function<void()>& f);

}  // namespace pakton_test

#endif  // PAKTON_TEST_SUPPORT_HPP
