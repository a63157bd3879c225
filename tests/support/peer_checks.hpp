// What the peer tools make of one entry of an archive: each reads it whole
// and checks its CRC-32. Tools that are not installed are left out (all of
// them on Windows).
#ifndef PAKTON_TEST_PEER_CHECKS_HPP
#define PAKTON_TEST_PEER_CHECKS_HPP

#include <string>

namespace pakton_test {

// "unzip ok, zipfile ok, 7z ok, bsdtar ok", with "bad" for each tool that
// rejects the entry: unzip -t, Python's zipfile read, 7z t, bsdtar -xO.
std::string peer_verdicts(const std::string& archive, const std::string& entry);

// The verdicts when every installed tool says the same: ok or bad.
std::string peers_all(bool ok);

}  // namespace pakton_test

#endif  // PAKTON_TEST_PEER_CHECKS_HPP
