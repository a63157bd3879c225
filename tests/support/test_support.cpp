/*
 * Wraps the file system, the shell, the host's counters and the leak checker for the tests.
 * Commands go through the C library, and their raw status is reduced to a plain exit code in one
 * place. The counter helpers each take a fresh snapshot from the host, so two calls can differ.
 * The guard classes change state outside themselves in the constructor and put it back in the
 * destructor, which makes their scope the span of the effect.
 */
#include "test_support.hpp"

#include "pakton.hpp"

#if defined(__SANITIZE_ADDRESS__)
#  define PAKTON_TEST_LSAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
// Nested in a block of its own because a preprocessor without __has_feature cannot parse the call,
// even behind a defined() test on the same line.
#    define PAKTON_TEST_LSAN 1
#  endif
#endif
#ifdef PAKTON_TEST_LSAN
#  include <sanitizer/lsan_interface.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#if !defined(_WIN32)
#  include <sys/wait.h>
#endif

#include <filesystem>
#include <system_error>
#include <typeinfo>

namespace pakton_test {

namespace {

// The exit status of system() or pclose(): on POSIX a wait status, on
// Windows the program's exit code itself.
int exit_status(int raw) {
#if defined(_WIN32)
    return raw;
#else
    // A program that exits with 3 gives 3; one killed by a signal has no exit code and gives -1,
    // as does a failed system() or pclose().
    return (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
#endif
}

}  // namespace

bool make_dirs(const std::string& path) {
    std::error_code error;
    // The return value is false for a folder that already exists, so it is ignored and the check
    // below decides.
    std::filesystem::create_directories(path, error);
    return std::filesystem::is_directory(path, error);
}

bool make_sparse_file(const std::string& path, unsigned long long size) {
    // resize_file() works on an existing file only, and starting from an empty one makes every
    // byte up to size part of the extension.
    write_file(path, "");
    std::error_code error;
    std::filesystem::resize_file(path, size, error);
    // file_size() returns the largest value of its type on failure, so error is tested again after
    // the comparison.
    return !error && std::filesystem::file_size(path, error) == size && !error;
}

int run(const std::string& command) { return exit_status(system(command.c_str())); }

std::string run_output(const std::string& command, int* status) {
    std::string output;
#if defined(_WIN32)
    // Binary mode keeps CR LF pairs as the program wrote them.
    FILE* pipe = _popen(command.c_str(), "rb");
#else
    FILE* pipe = popen(command.c_str(), "r");
#endif
    if (pipe == nullptr) {
        if (status != nullptr) *status = -1;
        return output;
    }
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
#if defined(_WIN32)
    int rc = _pclose(pipe);
#else
    // Called only once the output is read to its end; waiting earlier could hang on a program
    // blocked by a full pipe.
    int rc = pclose(pipe);
#endif
    if (status != nullptr) *status = exit_status(rc);
    return output;
}

bool have_tool(const std::string& program) {
#if PAKTON_TEST_HOST_TOOLS
    return run("command -v " + shell_quote(program) + " >/dev/null 2>&1") == 0;
#else
    (void)program;  // no POSIX shell, and none of the peer tools
    return false;
#endif
}

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // A single-quoted string cannot hold a quote, so each one closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'. Empty text becomes '', still
        // one argument.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

dorane_Counters host_counters() {
    dorane_Counters counters;
    dorane_GetCounters(&counters);
    return counters;
}

void expect_host_clean() {
    dorane_Counters counters = host_counters();
    EXPECT_EQ(counters.open_handles, 0) << "a host file handle is still open";
    EXPECT_EQ(counters.live_reports, 0) << "a host report was not disposed of";
}

std::pair<long, long> host_state() {
    const dorane_Counters counters = host_counters();
    return {counters.open_handles, counters.live_reports};
}

HostCalls::HostCalls() {
    // A fault left armed by earlier code would otherwise hit the calls about to be counted.
    dorane_ClearFault();
    dorane_ResetCalls();
}

HostCalls::~HostCalls() { dorane_ClearFault(); }

unsigned long HostCalls::total() const {
    dorane_Counters counters = host_counters();
    unsigned long sum = 0;
    for (int op = 0; op < DORANE_OP_COUNT; ++op) sum += counters.calls[op];
    return sum;
}

unsigned long HostCalls::of(dorane_Operation op) const { return host_counters().calls[op]; }

PositionLimit::PositionLimit(uint32_t limit) { dorane_SetPositionLimit(limit); }

// Puts back 0, not the limit that held before, so these guards are not meant to be nested.
PositionLimit::~PositionLimit() { dorane_SetPositionLimit(0); }

HeaderFailureLeak::HeaderFailureLeak(bool expected) : expected_(expected) {
#ifdef PAKTON_TEST_LSAN
    // Blocks allocated while checking is off stay ignored after it is back on. Each disable needs
    // its enable, hence the same expected_ test in the destructor.
    if (expected_) __lsan_disable();
#endif
}

HeaderFailureLeak::~HeaderFailureLeak() {
#ifdef PAKTON_TEST_LSAN
    if (expected_) __lsan_enable();
#endif
}

std::string thrown_by(const std::function<void()>& f) {
    using qarv::pakton_ns::ZipException;
    try {
        f();
    } catch (const ZipException& e) {
        // The handler also catches derived classes; typeid gives the thrown object's real type and
        // tells them apart. Something thrown that is no std::exception passes through to the
        // caller.
        if (typeid(e) != typeid(ZipException))
            return std::string("not exactly a ZipException: ") + e.what();
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not a ZipException: ") + e.what();
    }
    return "";
}

}  // namespace pakton_test
