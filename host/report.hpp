// Error reports of the stand-in: one heap block holding the record and its
// text, so that a report is disposed of by a single free.
#ifndef DORANE_REPORT_HPP
#define DORANE_REPORT_HPP

#include <string>

#include "host_file_service.h"

namespace dorane {

// Stores a report "cannot <action> '<path>'<detail>: <reason>" at *out. When
// *out already holds one (a caller that did not dispose of it), that one is
// kept.
void fail(ErrorReport** out, const char* action, const std::string& path, const char* reason,
          const char* detail = "");

// Frees a report made by fail and sets *report to null; does nothing for a
// null report.
void dispose_report(ErrorReport** report);

}  // namespace dorane

#endif  // DORANE_REPORT_HPP
