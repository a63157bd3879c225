// The plain host file service the benchmark runs pakton over: the mode
// strings, each seek origin, the report protocol and the 32-bit position
// rule, as the stand-in keeps them (dorane_test.cpp), without buffering.
// The program links the plain host alone, without the stand-in and the test
// support that brings it.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "host_file_service.h"

namespace {

// A fresh folder; the test removes what it made in it.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/plain-host-XXXXXX";
        path_ = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    }
    ~TempDir() {
        unlink(file("f.bin").c_str());
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
    fclose(f);
    return out;
}

// Whether the call left a report; disposes of it.
bool reported(ErrorReport** r) {
    const bool was = *r != nullptr;
    if (was) {
        EXPECT_NE((*r)->message, nullptr);
    }
    dnrp_DisposeReport(r);
    EXPECT_EQ(*r, nullptr);
    return was;
}

TEST(PlainHost, ModesReadWriteAndSeekAsTheStandInDoes) {
    TempDir dir;
    const std::string path = dir.file("f.bin");
    ErrorReport* r = nullptr;
    EXPECT_EQ(dnfs_Open(path.c_str(), "r", &r), nullptr);  // no file yet
    EXPECT_TRUE(reported(&r));

    DnfsHandle w = dnfs_Open(path.c_str(), "w", &r);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(dnfs_WriteSeq(w, "0123456789", 10, &r), 10u);
    EXPECT_EQ(dnfs_Seek(w, 2, DNFS_SEEK_SET, &r), 2u);
    EXPECT_EQ(dnfs_WriteSeq(w, "ab", 2, &r), 2u);  // overwrites
    EXPECT_EQ(dnfs_Tell(w, &r), 4u);
    EXPECT_EQ(dnfs_Close(w, &r), 0);
    EXPECT_FALSE(reported(&r));
    EXPECT_EQ(read_file(path), "01ab456789");

    DnfsHandle f = dnfs_Open(path.c_str(), "r", &r);
    ASSERT_NE(f, nullptr);
    const struct {
        uint32_t offset;
        int origin;
        uint32_t position;
        bool report;
    } seeks[] = {
        {0, DNFS_SEEK_END, 10, false},
        {3, DNFS_SEEK_SET, 3, false},
        {2, DNFS_SEEK_CUR, 5, false},
        {0xFFFFFFFEu, DNFS_SEEK_CUR, 3, false},
        {0xFFFFFFFCu, DNFS_SEEK_END, 6, false},
        {0xFFFFFFF0u, DNFS_SEEK_CUR, 6, true},             // before the start
        {0xFFFFFFFFu, DNFS_SEEK_SET, 0xFFFFFFFFu, false},  // the last 32-bit position
        {1, DNFS_SEEK_CUR, 0xFFFFFFFFu, true},             // past it
        {4, 7, 0xFFFFFFFFu, true},                         // no such origin
    };
    for (const auto& s : seeks) {
        SCOPED_TRACE(testing::Message() << s.offset << " from " << s.origin);
        EXPECT_EQ(dnfs_Seek(f, s.offset, s.origin, &r), s.position);
        EXPECT_EQ(reported(&r), s.report);
        EXPECT_EQ(dnfs_Tell(f, &r), s.position);
        EXPECT_FALSE(reported(&r));
    }
    char buffer[16] = {};
    EXPECT_EQ(dnfs_ReadSeq(f, buffer, sizeof buffer, &r), 0u);  // nothing at the last position
    EXPECT_FALSE(reported(&r));
    EXPECT_EQ(dnfs_Seek(f, 7, DNFS_SEEK_SET, &r), 7u);
    EXPECT_EQ(dnfs_ReadSeq(f, buffer, sizeof buffer, &r), 3u);  // short at the end, no report
    EXPECT_FALSE(reported(&r));
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(dnfs_WriteSeq(f, "x", 1, &r), 0u);  // opened for reading
    EXPECT_TRUE(reported(&r));
    EXPECT_EQ(dnfs_Close(f, &r), 0);
    EXPECT_FALSE(reported(&r));
}

TEST(PlainHost, FoldersNullsAndInvalidModesDoNotOpen) {
    TempDir dir;
    const struct {
        const char* path;
        const char* mode;
    } cases[] = {{dir.path().c_str(), "r"}, {nullptr, "r"}, {"x", "a"}, {"x", nullptr}};
    for (const auto& c : cases) {
        ErrorReport* r = nullptr;
        EXPECT_EQ(dnfs_Open(c.path, c.mode, &r), nullptr);
        EXPECT_TRUE(reported(&r));
    }
    ErrorReport* r = nullptr;
    char byte;
    EXPECT_EQ(dnfs_ReadSeq(nullptr, &byte, 1, &r), 0u);
    EXPECT_TRUE(reported(&r));
    EXPECT_EQ(dnfs_Close(nullptr, &r), -1);
    EXPECT_TRUE(reported(&r));
    dnrp_DisposeReport(&r);  // a null report: nothing happens
    EXPECT_EQ(r, nullptr);
}

}  // namespace
