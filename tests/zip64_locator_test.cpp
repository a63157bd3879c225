// Which Zip64 end locator counts, when an entry's size is read from its Zip64
// field: only the one minizip takes, on every platform. Each archive holds a
// decoy, a Zip64 end record that minizip does not take and that would put the
// central directory over a copy of the entry's record whose Zip64 field says
// 5; the entry holds 100 bytes. minizip's own reading of each archive is the
// oracle: it must open it, count the entries the right end record gives and
// read the 100 bytes.
#include <gtest/gtest.h>

#include <minizip/unzip.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "extraction.hpp"
#include "files.hpp"
#include "pakton.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"
#include "zip_reader.hpp"

namespace {

using pakton_test::TempDir;
using pakton_test::ZipBuilder;
using qarv::pakton_ns::Unzipper;

const std::string kName = "zip64";
const std::string kContent = pakton_test::words(100, 3);

void put(std::string& bytes, size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// A Zip64 end locator: its disk, the Zip64 end record's offset, the disks.
std::string locator(uint32_t disk, uint64_t record, uint32_t disks) {
    std::string l(20, '\0');
    put(l, 0, 0x07064b50u, 4);
    put(l, 4, disk, 4);
    put(l, 8, record, 8);
    put(l, 16, disks, 4);
    return l;
}

// A Zip64 end record for a directory of `size` bytes at `offset`.
std::string zip64_end(uint64_t entries, uint64_t size, uint64_t offset) {
    std::string r(56, '\0');
    put(r, 0, 0x06064b50u, 4);
    put(r, 4, 44, 8);
    put(r, 12, 45, 2);
    put(r, 14, 45, 2);
    put(r, 24, entries, 8);
    put(r, 32, entries, 8);
    put(r, 40, size, 8);
    put(r, 48, offset, 8);
    return r;
}

// Where the decoy's locator stands.
enum Place {
    kCommentEnd,       // the archive comment's last 20 bytes
    kBeforeLast19,     // followed by a locator signature 19 bytes from the end
    kBeforeLast4,      // followed by a locator signature in the last 4 bytes
    kFileStart,        // the file's first bytes, in front of the archive
    kBeyondTheWindow,  // right in front of the end record, 65,542 bytes from the end
    kNoDecoy,          // a sound Zip64 end record and locator, which minizip takes
};

struct Case {
    const char* label;
    Place place;
    uint32_t disk;
    uint32_t disks;
};

// The archive of one case: the entry with its size in a Zip64 field, the
// decoy record and the decoy Zip64 end record in the archive comment, the
// locator where the case puts it.
std::string archive(const Case& c) {
    ZipBuilder z;
    const size_t prefix = c.place == kFileStart ? 20 : c.place == kNoDecoy ? 5 : 0;
    z.prefix(std::string(prefix, '-'));
    pakton_test::ZipEntry& e = z.add(kName, kContent);
    e.zip64_sizes = true;
    // Room in front of the end record: the sound Zip64 records, or the
    // decoy's locator.
    if (c.place == kNoDecoy) e.comment = std::string(76, '=');
    if (c.place == kBeyondTheWindow) e.comment = std::string(20, '=');
    const size_t comment = c.place == kBeyondTheWindow ? 65500 : 200;
    z.comment(std::string(comment, '.'));
    if (c.place == kNoDecoy) z.entry_count(0xFFFF);  // as Zip64 writers leave it
    std::string a = z.bytes();

    const size_t end = a.size() - comment - 22;
    const uint32_t directory = pakton_test::zip_u32(a, end + 16);  // from the first local header
    const size_t record = prefix + directory;
    if (c.place == kNoDecoy) {
        const size_t at = end - 76;
        a.replace(at, 56, zip64_end(1, at - record, directory));
        a.replace(end - 20, 20, locator(0, at, 1));
        return a;
    }
    // The decoy record: the entry's own, its Zip64 field saying 5.
    const size_t length = 46 + kName.size() + 12;
    std::string decoy = a.substr(record, length);
    put(decoy, 46 + kName.size() + 4, 5, 8);
    const size_t decoy_at = a.size() - comment;
    a.replace(decoy_at, length, decoy);
    // A Zip64 end record whose directory, read with the bias it gives,
    // starts at the decoy.
    const size_t fake_at = decoy_at + length;
    a.replace(fake_at, 56, zip64_end(9, 0, fake_at - decoy_at + directory));
    const std::string l = locator(c.disk, fake_at, c.disks);
    switch (c.place) {
    case kCommentEnd: a.replace(a.size() - 20, 20, l); break;
    case kBeforeLast19:
        a.replace(a.size() - 39, 20, l);
        a.replace(a.size() - 19, 4, "PK\x06\x07");
        break;
    case kBeforeLast4:
        a.replace(a.size() - 24, 20, l);
        a.replace(a.size() - 4, 4, "PK\x06\x07");
        break;
    case kFileStart: a.replace(0, 20, l); break;
    case kBeyondTheWindow: a.replace(end - 20, 20, l); break;
    case kNoDecoy: break;
    }
    return a;
}

// minizip's own reading: the entry count it took and the entry's bytes.
struct MinizipReading {
    bool opened = false;
    uint64_t entries = 0;
    std::string content;
};

MinizipReading minizip_reading(const std::string& path) {
    MinizipReading m;
    unzFile file = unzOpen64(path.c_str());
    if (file == 0) return m;
    m.opened = true;
    unz_global_info64 info;
    if (unzGetGlobalInfo64(file, &info) == UNZ_OK) m.entries = info.number_entry;
    if (unzLocateFile(file, kName.c_str(), 2) == UNZ_OK && unzOpenCurrentFile(file) == UNZ_OK) {
        char buffer[4096];
        int got;
        while ((got = unzReadCurrentFile(file, buffer, sizeof buffer)) > 0)
            m.content.append(buffer, static_cast<size_t>(got));
        unzCloseCurrentFile(file);
    }
    unzClose(file);
    return m;
}

TEST(Zip64Locator, OnlyTheLocatorMinizipTakesPlacesTheDirectory) {
    const std::vector<Case> cases = {
        {"locator on disk 1", kCommentEnd, 1, 1},
        {"locator counting two disks", kCommentEnd, 0, 2},
        {"locator counting no disk", kCommentEnd, 0, 0},
        {"a locator signature 19 bytes from the end after it", kBeforeLast19, 0, 1},
        {"a locator signature in the last 4 bytes after it", kBeforeLast4, 0, 1},
        {"locator at the file's first byte", kFileStart, 0, 1},
        {"locator 65,542 bytes from the end", kBeyondTheWindow, 0, 1},
        {"a sound Zip64 end record, 5 bytes in front", kNoDecoy, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir.file("decoy.zip");
        pakton_test::write_file(path, archive(c));
        const MinizipReading m = minizip_reading(path);
        ASSERT_TRUE(m.opened);
        EXPECT_EQ(m.entries, 1u);
        EXPECT_EQ(m.content, kContent);
        {
            boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
            EXPECT_EQ(reader->EntryNames(), std::vector<std::string>{kName});
            EXPECT_EQ(reader->EntrySize(kName), kContent.size());
            const pakton_test::Outcome out =
                pakton_test::extract_data(*reader, kName, kContent.size());
            EXPECT_TRUE(out.ok) << out.message;
            EXPECT_EQ(out.bytes, kContent);
        }
        pakton_test::expect_host_clean();
    }
}

}  // namespace
