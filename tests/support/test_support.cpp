#include "test_support.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

namespace pakton_test {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/pakton-test.XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
}

TempDir::~TempDir() {
    run("rm -rf " + shell_quote(path_));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int run(const std::string& command) {
    int status = system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string run_output(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr) *status = -1;
        return output;
    }
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    int rc = pclose(pipe);
    if (status != nullptr) *status = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
    return output;
}

bool have_tool(const std::string& program) {
    return run("command -v " + shell_quote(program) + " >/dev/null 2>&1") == 0;
}

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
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

HostCalls::HostCalls() {
    dorane_ClearFault();
    dorane_ResetCalls();
}

HostCalls::~HostCalls() {
    dorane_ClearFault();
}

unsigned long HostCalls::total() const {
    dorane_Counters counters = host_counters();
    unsigned long sum = 0;
    for (int op = 0; op < DORANE_OP_COUNT; ++op) sum += counters.calls[op];
    return sum;
}

unsigned long HostCalls::of(dorane_Operation op) const {
    return host_counters().calls[op];
}

}  // namespace pakton_test
