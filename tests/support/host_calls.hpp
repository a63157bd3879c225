// Checked calls of the host file service, for the tests of the hosts
// themselves: a report slot, and a fixture whose calls fail the test when
// the host reports a failure. Works over any host that exports dnfs_*.
#ifndef PAKTON_TEST_HOST_CALLS_HPP
#define PAKTON_TEST_HOST_CALLS_HPP

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>

#include "files.hpp"
#include "host_file_service.h"

namespace pakton_test {

// A report slot: hands out the address of a null report pointer for the next
// call (disposing of what the previous call left), and tells what came back.
// Every report must carry a message, and disposal must set the pointer null.
class Slot {
public:
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { dispose(); }

    ErrorReport** operator()() {
        dispose();
        return &report_;
    }
    bool failed() const { return report_ != nullptr; }
    std::string text() const {
        return report_ != nullptr && report_->message != nullptr ? report_->message : "(none)";
    }

private:
    void dispose() {
        if (report_ == nullptr) return;
        EXPECT_NE(report_->message, nullptr) << "a report without a message";
        dnrp_DisposeReport(&report_);
        EXPECT_EQ(report_, nullptr) << "disposal left the pointer set";
        report_ = nullptr;
    }

    ErrorReport* report_ = nullptr;
};

inline std::string random_bytes(std::mt19937& rng, size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

// A folder of the test's own, and the host's operations, each expected to
// succeed.
class HostCallsTest : public ::testing::Test {
protected:
    DnfsHandle open(const std::string& path, const char* mode) {
        Slot slot;
        DnfsHandle file = dnfs_Open(path.c_str(), mode, slot());
        EXPECT_NE(file, nullptr) << path << " " << mode << ": " << slot.text();
        EXPECT_FALSE(slot.failed()) << slot.text();
        return file;
    }
    static void close(DnfsHandle file) {
        Slot slot;
        EXPECT_EQ(dnfs_Close(file, slot()), 0) << slot.text();
        EXPECT_FALSE(slot.failed()) << slot.text();
    }
    static uint32_t tell(DnfsHandle file) {
        Slot slot;
        uint32_t position = dnfs_Tell(file, slot());
        EXPECT_FALSE(slot.failed()) << slot.text();
        return position;
    }
    static std::string read(DnfsHandle file, uint32_t count) {
        Slot slot;
        std::string bytes(count, '\0');
        uint32_t got = dnfs_ReadSeq(file, &bytes[0], count, slot());
        EXPECT_FALSE(slot.failed()) << slot.text();
        bytes.resize(std::min(got, count));
        return bytes;
    }
    static void write(DnfsHandle file, const std::string& bytes) {
        Slot slot;
        EXPECT_EQ(dnfs_WriteSeq(file, bytes.data(), static_cast<uint32_t>(bytes.size()), slot()),
                  bytes.size());
        EXPECT_FALSE(slot.failed()) << slot.text();
    }
    static void seek(DnfsHandle file, uint32_t offset, int origin, uint32_t expected) {
        Slot slot;
        EXPECT_EQ(dnfs_Seek(file, offset, origin, slot()), expected);
        EXPECT_FALSE(slot.failed()) << slot.text();
    }

    TempDir dir_;
};

}  // namespace pakton_test

#endif  // PAKTON_TEST_HOST_CALLS_HPP
