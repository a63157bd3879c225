/*
 * Makes and releases the error reports that callers receive, and announces both events so that
 * live reports can be counted. A report is one malloc block or, when that cannot be had, a shared
 * constant that must not reach free.
 */
#include "report.hpp"

#include <stdlib.h>
#include <string.h>

#include "hooks.hpp"

namespace dorane {
namespace {

// Handed out when not even a report can be allocated; never freed.
const ErrorReport kOutOfMemory = {"cannot report a failure: out of memory"};

}  // namespace

void fail(ErrorReport** out, const char* action, const std::string& path, const char* reason,
          const char* detail) {
    if (out == 0 || *out != 0) return;
    std::string text;
    try {
        text = std::string("cannot ") + action + " '" + path + "'" + detail + ": " + reason;
    } catch (...) {
        text.clear();
    }
    void* block = text.empty() ? 0 : malloc(sizeof(ErrorReport) + text.size() + 1);
    if (block == 0) {
        *out = const_cast<ErrorReport*>(&kOutOfMemory);
    } else {
        char* chars = static_cast<char*>(block) + sizeof(ErrorReport);
        memcpy(chars, text.c_str(), text.size() + 1);
        static_cast<ErrorReport*>(block)->message = chars;
        *out = static_cast<ErrorReport*>(block);
    }
    // Called for the constant report too, because dispose_report announces its release as well;
    // otherwise the live count would drop below zero.
    report_created();
}

void dispose_report(ErrorReport** report) {
    if (report == 0 || *report == 0) return;
    if (*report != &kOutOfMemory) free(*report);
    *report = 0;
    report_disposed();
}

}  // namespace dorane
