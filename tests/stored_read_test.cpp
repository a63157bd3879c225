// Stored entries, which the reader reads straight from the archive file into
// the caller's memory, against the reader that let minizip copy them: the
// same lookup and open, then unzReadCurrentFile in a loop, on minizip's own
// stdio table. Every archive of the table below is read with every capacity
// and to a file, and each outcome (message, bytes handed out, the output
// file) must be that reader's.
#include <ctype.h>
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <stdio.h>

#include <ostream>
#include <string>
#include <vector>

#include "expected_messages.hpp"
#include "extraction.hpp"
#include "pakton.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

namespace {

using qarv::pakton_ns::Unzipper;
using pakton_test::TempDir;
using pakton_test::ZipBuilder;
using pakton_test::ZipEntry;
using pakton_test::noise;

struct Result {
    std::string message;  // "" for success
    std::string bytes;    // handed out; ExtractFile: the output file

    bool operator==(const Result& r) const { return message == r.message && bytes == r.bytes; }
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
    return os << (r.message.empty() ? "ok" : r.message) << ", " << r.bytes.size() << " bytes";
}

// The earlier reader's ExtractData and ExtractFile over minizip's copy: a
// loop of unzReadCurrentFile, then the close and its CRC-32 check.
Result minizip_extract(const std::string& archive, const std::string& name, size_t capacity,
                       bool to_file) {
    Result r;
    unzFile file = unzOpen64(archive.c_str());
    if (file == nullptr) return {pakton_test::kCannotOpenArchive, ""};
    unz_file_info64 info;
    if (unzLocateFile(file, name.c_str(), 2) != UNZ_OK) {
        r.message = pakton_test::kNotFound;
    } else if (unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
               unzOpenCurrentFile(file) != UNZ_OK) {
        r.message = pakton_test::kCannotOpenEntry;
    } else {
        const uLong size = static_cast<uLong>(info.uncompressed_size);
        std::string buffer(to_file ? 65536 : capacity, '\0');
        int got = 0;
        for (;;) {
            const size_t room = to_file ? buffer.size() : capacity - r.bytes.size();
            got = unzReadCurrentFile(file, &buffer[0], static_cast<unsigned>(room));
            if (got <= 0) break;
            r.bytes.append(buffer.data(), static_cast<size_t>(got));
        }
        const bool short_of_size = r.bytes.size() < size;
        if (got < 0) r.message = pakton_test::kReadEntryError;
        else if (short_of_size && (to_file || r.bytes.size() < capacity))
            r.message = pakton_test::kReadEntryError;
        else if (unzCloseCurrentFile(file) == UNZ_CRCERROR) r.message = pakton_test::kCrcError;
        // What a failed ExtractData left in the buffer is not compared: the
        // reader may have placed more of what the host delivered there.
        if (!to_file && r.message == pakton_test::kReadEntryError) r.bytes.clear();
    }
    unzClose(file);
    return r;
}

// The reader's outcome; after a CRC error, the buffer's first `held` bytes,
// the content it was given.
Result pakton_extract(const std::string& archive, const std::string& name, size_t capacity,
                      bool to_file, const std::string& output, size_t held) {
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(archive, "");
    if (to_file) {
        remove(output.c_str());
        const pakton_test::Outcome o = pakton_test::extract_file(*reader, name, output);
        return {o.message, o.bytes};
    }
    const pakton_test::Outcome o = pakton_test::extract_data(*reader, name, capacity);
    if (o.message == pakton_test::kCrcError) return {o.message, o.buffer.substr(0, held)};
    return {o.message, o.message.empty() ? o.bytes : ""};
}

struct Case {
    const char* what;
    void (*shape)(ZipEntry&);  // changes the stored entry "s"
    size_t content;            // its size
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.what; }

const Case kCases[] = {
    {"sound, three of minizip's blocks", [](ZipEntry&) {}, 40000},
    {"sound, exactly two blocks", [](ZipEntry&) {}, 32768},
    {"sound, more than ExtractFile's 64 KiB", [](ZipEntry&) {}, 70000},
    {"empty", [](ZipEntry&) {}, 0},
    {"empty with a CRC-32 of 1", [](ZipEntry& e) { e.crc = 1; }, 0},
    {"wrong CRC-32", [](ZipEntry& e) { e.crc = 0x12345678; }, 40000},
    // The data run on into the central directory: minizip reads and copies
    // it, then checks the CRC-32.
    {"compressed size larger than the entry",
     [](ZipEntry& e) { e.compressed_size = static_cast<uint32_t>(e.content.size() + 300); }, 40000},
    // minizip hands out the compressed bytes and then no more.
    {"compressed size smaller than the entry",
     [](ZipEntry& e) { e.compressed_size = static_cast<uint32_t>(e.content.size() - 20100); },
     40000},
    {"compressed size 0", [](ZipEntry& e) { e.compressed_size = 0; }, 40000},
    // Both sizes run past the end of the file: a block minizip reads comes
    // back short, even when fewer bytes than it holds are wanted.
    {"sizes past the end of the file",
     [](ZipEntry& e) { e.compressed_size = e.uncompressed_size = 100000; }, 1000},
    {"sizes past the end of the file, several blocks in",
     [](ZipEntry& e) { e.compressed_size = e.uncompressed_size = 200000; }, 50000},
    {"sizes past the end of the file, 64 KiB in",
     [](ZipEntry& e) { e.compressed_size = e.uncompressed_size = 200000; }, 70000},
    {"compressed size past the end of the file", [](ZipEntry& e) { e.compressed_size = 100000; },
     40000},
    // A compressed size of the Zip64 placeholder: minizip's own copy, which
    // fails. (An uncompressed size of the placeholder takes minizip's copy
    // too, with the reader's own size and CRC-32 rules, which
    // unzipper_test and listing_test hold.)
    {"compressed size the placeholder", [](ZipEntry& e) { e.compressed_size = 0xFFFFFFFFu; },
     40000},
};

class StoredRead : public ::testing::TestWithParam<Case> {};

TEST_P(StoredRead, EveryCapacityAndTheFileAsMinizipsCopy) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    ZipBuilder zip;
    zip.add("before", "in front", 0);
    c.shape(zip.add("s", noise(c.content, 5), 0));
    zip.add("after", std::string(3000, 'a'));
    ASSERT_TRUE(zip.write(archive));

    std::vector<size_t> capacities = {0, 1, 100, 16383, 16384, 16385, 32768, 32769, 65536, 1 << 20};
    for (size_t d : {1, 0}) {  // around the entry's size
        capacities.push_back(c.content + d);
        if (c.content >= d) capacities.push_back(c.content - d);
    }
    for (size_t capacity : capacities) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        const Result expected = minizip_extract(archive, "s", capacity, false);
        EXPECT_EQ(pakton_extract(archive, "s", capacity, false, "", expected.bytes.size()),
                  expected);
    }
    SCOPED_TRACE("to a file");
    EXPECT_EQ(pakton_extract(archive, "s", 0, true, dir.file("out"), 0),
              minizip_extract(archive, "s", 0, true));
}

INSTANTIATE_TEST_SUITE_P(Table, StoredRead, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name;
                             for (const char* p = param.param.what; *p; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
