/*
 * Builds one shell command per peer tool and condenses the exit statuses into a single line of
 * text. Both public functions go through verdicts(), so the actual and the expected line name the
 * same installed tools in the same order and can be compared as strings.
 */
#include "peer_checks.hpp"

#include <vector>

#include "test_support.hpp"

namespace pakton_test {

namespace {

struct Peer {
    const char* name;
    const char* program;
    // The command for archive and entry, quoted; exit status 0 means sound.
    std::string (*command)(const std::string& archive, const std::string& entry);
};

const std::vector<Peer>& peers() {
    static const std::vector<Peer> list = {
        {"unzip", "unzip",
         [](const std::string& a, const std::string& e) { return "unzip -tq " + a + " " + e; }},
        {"zipfile", "python3",
         [](const std::string& a, const std::string& e) {
             return "python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).read(sys.argv[2])' " +
                    a + " " + e;
         }},
        {"7z", "7z",
         [](const std::string& a, const std::string& e) { return "7z t " + a + " " + e; }},
        {"bsdtar", "bsdtar",
         [](const std::string& a, const std::string& e) { return "bsdtar -xOf " + a + " " + e; }},
    };
    return list;
}

// A missing tool adds nothing, not even a separator; with none installed the result is empty.
std::string verdicts(const std::function<bool(const Peer&)>& ok) {
    std::string out;
    for (const Peer& p : peers()) {
        if (!have_tool(p.program)) continue;
        out += std::string(out.empty() ? "" : ", ") + p.name + (ok(p) ? " ok" : " bad");
    }
    return out;
}

}  // namespace

std::string peer_verdicts(const std::string& archive, const std::string& entry) {
    return verdicts([&](const Peer& p) {
        // Both names are quoted here, since the command builders paste them in unchanged. Output
        // is discarded: only the exit status counts.
        return run(p.command(shell_quote(archive), shell_quote(entry)) + " >/dev/null 2>&1") == 0;
    });
}

std::string peers_all(bool ok) {
    // Runs no peer tool on an archive; the predicate just repeats the given answer.
    return verdicts([&](const Peer&) { return ok; });
}

}  // namespace pakton_test
