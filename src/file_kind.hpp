// Whether a disk path names something other than a regular file, asked of
// the system before the host opens it: a folder, a device or a pipe opens
// through the host and then reads nothing, without end, or waits for a
// writer.
#ifndef PAKTON_FILE_KIND_HPP
#define PAKTON_FILE_KIND_HPP

#include <string>

namespace qarv {
namespace pakton_ns {

// True when path names, links followed, an existing folder, device, pipe,
// socket or anything else but a regular file. False for a regular file, and
// where the system cannot tell (a missing file, no access): the host's open
// answers then. Never throws; never waits for a pipe's other end.
bool names_other_than_a_file(const std::string& path) noexcept;

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_FILE_KIND_HPP
