// The archive writer: Zipper::CreateZipFile, AddData and the release that
// finishes the archive. Written archives are checked three ways: their bytes
// are parsed here, peers (unzip, Python's zipfile) test and read them, and
// pakton's own reader reads them back.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <array>
#include <functional>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "pakton.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"


namespace {

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;
using pakton_test::TempDir;
using pakton_test::crc32_of;
using pakton_test::noise;
using pakton_test::raw_deflate;

const char kCannotCreate[] = "Cannot create file.";
const char kCreateEntry[] = "Can't create file in archive.";
const char kWriteEntry[] = "Can't write to file in archive.";
const char kCloseEntry[] = "Can't close file in archive.";

// ---------------------------------------------------------------------------
// Helpers.

// Text that Deflate shrinks, but not to nothing.
std::string words(size_t size, uint32_t seed) {
    static const char* const vocabulary[] = {"archive ", "entry ", "deflate ", "stored ",
                                             "central ", "directory\n", "header ", "crc "};
    std::string out;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        out += vocabulary[(seed >> 16) % 8];
    }
    out.resize(size);
    return out;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

using pakton_test::thrown_by;

struct Entry {
    std::string name;  // as passed to AddData
    std::string data;
    bool store;
    // The name as it lands in the archive: cut at the first NUL byte.
    std::string stored_name() const { return name.substr(0, name.find('\0')); }
};

void add(Zipper& zipper, const Entry& e) {
    zipper.AddData(e.data.data(), static_cast<unsigned int>(e.data.size()), e.name, e.store);
}

void write_archive(const std::string& path, const std::vector<Entry>& entries) {
    boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
    for (const Entry& e : entries) add(*zipper, e);
}

// Reads one entry back through pakton's reader.
std::string extract(Unzipper& reader, const std::string& name, size_t expected_size) {
    std::string buffer(expected_size + 1, '\0');
    const unsigned int got =
        reader.ExtractData(name, &buffer[0], static_cast<unsigned int>(buffer.size()));
    buffer.resize(got);
    return buffer;
}

using pakton_test::HeaderFailureLeak;
using pakton_test::PositionLimit;

// ---------------------------------------------------------------------------
// A small reader of the ZIP structures, independent of minizip. It expects
// what this writer produces: the end record in the file's last 22 bytes.

uint16_t u16(const std::string& b, size_t at) {
    if (at + 2 > b.size()) throw std::runtime_error("truncated at offset " + std::to_string(at));
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}

uint32_t u32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(u16(b, at)) | static_cast<uint32_t>(u16(b, at + 2)) << 16;
}

std::string bytes_at(const std::string& b, size_t at, size_t n) {
    if (at + n > b.size()) throw std::runtime_error("truncated at offset " + std::to_string(at));
    return b.substr(at, n);
}

struct EndRecord {
    size_t offset;
    uint16_t disk, cd_disk, entries_here, entries;
    uint32_t cd_size, cd_offset;
    uint16_t comment_len;
};

struct CentralRecord {
    uint16_t version_made, version_needed, flags, method, time, date;
    uint32_t crc, csize, usize;
    uint16_t extra_len, comment_len, disk_start, internal_attr;
    uint32_t external_attr, local_offset;
    std::string name;
};

struct LocalHeader {
    uint16_t version_needed, flags, method, time, date;
    uint32_t crc, csize, usize;
    uint16_t extra_len;
    std::string name;
    size_t data_offset;
    std::string data;  // csize bytes
};

struct ParsedZip {
    EndRecord end;
    std::vector<CentralRecord> central;
};

ParsedZip parse_zip(const std::string& b) {
    ParsedZip zip;
    if (b.size() < 22) throw std::runtime_error("shorter than an end record");
    EndRecord& e = zip.end;
    e.offset = b.size() - 22;
    if (u32(b, e.offset) != 0x06054b50u) throw std::runtime_error("no end record at the end");
    e.disk = u16(b, e.offset + 4);
    e.cd_disk = u16(b, e.offset + 6);
    e.entries_here = u16(b, e.offset + 8);
    e.entries = u16(b, e.offset + 10);
    e.cd_size = u32(b, e.offset + 12);
    e.cd_offset = u32(b, e.offset + 16);
    e.comment_len = u16(b, e.offset + 20);
    if (static_cast<uint64_t>(e.cd_offset) + e.cd_size != e.offset)
        throw std::runtime_error("the central directory does not end at the end record");
    for (size_t at = e.cd_offset; at < e.offset;) {
        if (u32(b, at) != 0x02014b50u)
            throw std::runtime_error("no central record at offset " + std::to_string(at));
        CentralRecord c;
        c.version_made = u16(b, at + 4);
        c.version_needed = u16(b, at + 6);
        c.flags = u16(b, at + 8);
        c.method = u16(b, at + 10);
        c.time = u16(b, at + 12);
        c.date = u16(b, at + 14);
        c.crc = u32(b, at + 16);
        c.csize = u32(b, at + 20);
        c.usize = u32(b, at + 24);
        const uint16_t name_len = u16(b, at + 28);
        c.extra_len = u16(b, at + 30);
        c.comment_len = u16(b, at + 32);
        c.disk_start = u16(b, at + 34);
        c.internal_attr = u16(b, at + 36);
        c.external_attr = u32(b, at + 38);
        c.local_offset = u32(b, at + 42);
        c.name = bytes_at(b, at + 46, name_len);
        at += 46u + name_len + c.extra_len + c.comment_len;
        if (at > e.offset) throw std::runtime_error("a central record runs into the end record");
        zip.central.push_back(c);
    }
    return zip;
}

LocalHeader parse_local(const std::string& b, size_t at) {
    if (u32(b, at) != 0x04034b50u)
        throw std::runtime_error("no local header at offset " + std::to_string(at));
    LocalHeader l;
    l.version_needed = u16(b, at + 4);
    l.flags = u16(b, at + 6);
    l.method = u16(b, at + 8);
    l.time = u16(b, at + 10);
    l.date = u16(b, at + 12);
    l.crc = u32(b, at + 14);
    l.csize = u32(b, at + 18);
    l.usize = u32(b, at + 22);
    const uint16_t name_len = u16(b, at + 26);
    l.extra_len = u16(b, at + 28);
    l.name = bytes_at(b, at + 30, name_len);
    l.data_offset = at + 30u + name_len + l.extra_len;
    l.data = bytes_at(b, l.data_offset, l.csize);
    return l;
}

std::vector<std::string> central_names(const ParsedZip& zip) {
    std::vector<std::string> names;
    for (const CentralRecord& c : zip.central) names.push_back(c.name);
    return names;
}

// ---------------------------------------------------------------------------
// Peers.

// One line per entry as Python's zipfile sees it, after reading the entry
// (which checks its CRC-32 and that the local name matches the central one).
const char kPythonLister[] = R"(import sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as z:
    print("archive comment %d" % len(z.comment))
    for i in z.infolist():
        data = z.read(i)
        name = i.filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437")
        print("n:%s method %d crc %08x size %d csize %d read %d %08x date %s extra %d comment %d" % (
            name.hex(), i.compress_type, i.CRC, i.file_size, i.compress_size, len(data),
            zlib.crc32(data), "-".join(map(str, i.date_time)), len(i.extra), len(i.comment)))
)";

std::vector<std::string> python_listing(const TempDir& dir, const std::string& archive) {
    const std::string script = dir.file("list.py");
    pakton_test::write_file(script, kPythonLister);
    int status = 0;
    const std::string out = pakton_test::run_output(
        "python3 " + pakton_test::shell_quote(script) + " " + pakton_test::shell_quote(archive) +
            " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(out.substr(start, nl - start));
    return lines;
}

// What the lister prints for an entry this writer wrote: no date or time
// (Python shows them as 1980-0-0 0:0:0), no extra field, no comment.
std::string python_line(const Entry& e, uint32_t csize) {
    const std::string crc = [&] {
        char text[9];
        snprintf(text, sizeof text, "%08x", crc32_of(e.data));
        return std::string(text);
    }();
    const std::string size = std::to_string(e.data.size());
    return "n:" + hex(e.stored_name()) + " method " + (e.store ? "0" : "8") + " crc " + crc +
           " size " + size + " csize " + std::to_string(csize) + " read " + size + " " + crc +
           " date 1980-0-0-0-0-0 extra 0 comment 0";
}

std::string unzip_test(const std::string& archive, int* status) {
    return pakton_test::run_output("unzip -t " + pakton_test::shell_quote(archive) + " 2>&1",
                                   status);
}

// Every check of a finished archive holding exactly `entries`, in order.
void check_archive(const TempDir& dir, const std::string& path, const std::vector<Entry>& entries,
                   bool with_unzip = true) {
    const std::string bytes = pakton_test::read_file(path);
    const ParsedZip zip = parse_zip(bytes);

    // The end record: one disk, no comment, the count of entries.
    EXPECT_EQ(zip.end.disk, 0);
    EXPECT_EQ(zip.end.cd_disk, 0);
    EXPECT_EQ(zip.end.entries_here, entries.size());
    EXPECT_EQ(zip.end.entries, entries.size());
    EXPECT_EQ(zip.end.comment_len, 0);
    ASSERT_EQ(zip.central.size(), entries.size());

    // Local headers and data back to back from offset 0, in call order, then
    // the central directory: no data descriptors, no gaps.
    size_t next_local = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const CentralRecord& c = zip.central[i];
        SCOPED_TRACE("entry " + std::to_string(i) + " '" + c.name + "'");
        const uint16_t method = e.store ? 0 : 8;
        EXPECT_EQ(c.name, e.stored_name());
        EXPECT_EQ(c.version_made, 0);
        EXPECT_EQ(c.version_needed, 20);
        EXPECT_EQ(c.flags, 0);
        EXPECT_EQ(c.method, method);
        EXPECT_EQ(c.time, 0);
        EXPECT_EQ(c.date, 0);
        EXPECT_EQ(c.crc, crc32_of(e.data));
        EXPECT_EQ(c.usize, e.data.size());
        EXPECT_EQ(c.extra_len, 0);
        EXPECT_EQ(c.comment_len, 0);
        EXPECT_EQ(c.disk_start, 0);
        EXPECT_EQ(c.external_attr, 0u);
        if (e.store) {
            EXPECT_EQ(c.internal_attr, 0);  // minizip marks deflated text only
        }
        EXPECT_EQ(c.local_offset, next_local);

        const LocalHeader l = parse_local(bytes, c.local_offset);
        EXPECT_EQ(l.version_needed, 20);
        EXPECT_EQ(l.flags, 0);
        EXPECT_EQ(l.method, method);
        EXPECT_EQ(l.time, 0);
        EXPECT_EQ(l.date, 0);
        EXPECT_EQ(l.extra_len, 0);
        EXPECT_EQ(l.name, c.name);
        // Patched in after the data, since there is no data descriptor.
        EXPECT_EQ(l.crc, c.crc);
        EXPECT_EQ(l.csize, c.csize);
        EXPECT_EQ(l.usize, c.usize);
        if (e.store) {
            EXPECT_EQ(l.data, e.data);
        }
        // Deflated at zlib's default level as one raw stream (the same bytes
        // as zlib's own for these parameters); nothing is the empty final block.
        if (!e.store) {
            EXPECT_TRUE(l.data == raw_deflate(e.data)) << "deflated differently";
        }
        if (!e.store && e.data.empty()) {
            EXPECT_EQ(hex(l.data), "0300");
        }
        next_local = l.data_offset + l.csize;
    }
    EXPECT_EQ(zip.end.cd_offset, next_local);

    if (with_unzip && pakton_test::have_tool("unzip")) {
        int status = 0;
        const std::string out = unzip_test(path, &status);
        EXPECT_EQ(status, 0) << out;
    }
    if (pakton_test::have_tool("python3")) {
        std::vector<std::string> expected = {"archive comment 0"};
        for (size_t i = 0; i < entries.size(); ++i)
            expected.push_back(python_line(entries[i], zip.central[i].csize));
        EXPECT_EQ(python_listing(dir, path), expected);
    }

    // pakton's reader finds each entry by name; of names equal but for ASCII
    // case it finds the first. It never finds names of 256 bytes or more.
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    std::set<std::string> seen;
    for (const Entry& e : entries) {
        std::string folded = e.stored_name();
        for (char& c : folded) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        if (!seen.insert(folded).second || folded.size() >= 256) continue;
        EXPECT_EQ(extract(*reader, e.stored_name(), e.data.size()), e.data) << e.stored_name();
    }
}

// ---------------------------------------------------------------------------
// What is written.

TEST(ZipperArchive, FieldsPeersAndReaderAgreeForEveryKindOfEntry) {
    TempDir dir;
    std::string all_bytes;
    for (int c = 0; c < 256; ++c) all_bytes += static_cast<char>(c);
    const std::vector<Entry> entries = {
        {"stored.txt", "stored text\n", true},
        {"deflated.txt", words(5000, 1), false},
        {"empty-stored", "", true},
        {"empty-deflated", "", false},
        {"bytes.bin", all_bytes + all_bytes, true},
        {"bytes-deflated.bin", all_bytes, false},
        {"dir/sub/nested.txt", "names keep their slashes", false},
        {"back\\slash and space.txt", "no separator is rewritten", true},
        {std::string("cut\0after the NUL", 17), "the name ends at the NUL", true},
        {"random.bin", noise(70000, 7), false},  // more than one output buffer
    };
    const std::string path = dir.file("kinds.zip");
    write_archive(path, entries);
    check_archive(dir, path, entries);
    pakton_test::expect_host_clean();
}

TEST(ZipperArchive, LargeEntriesOfSeveralMiB) {
    TempDir dir;
    const std::vector<Entry> entries = {
        {"text.txt", words(6u << 20, 3), false},
        {"random-stored.bin", noise(3u << 20, 5), true},
        {"random-deflated.bin", noise((2u << 20) + 123, 9), false},
    };
    const std::string path = dir.file("large.zip");
    write_archive(path, entries);
    check_archive(dir, path, entries);
    const ParsedZip zip = parse_zip(pakton_test::read_file(path));
    EXPECT_LT(zip.central[0].csize, zip.central[0].usize / 3);  // it was deflated
    pakton_test::expect_host_clean();
}

// Nothing tests for duplicates: both entries are kept, and the reader's
// lookup, which folds ASCII case, finds the first.
TEST(ZipperArchive, DuplicateNamesAreBothKeptAndTheFirstIsFound) {
    TempDir dir;
    const std::vector<Entry> entries = {
        {"same.txt", "first", true},
        {"same.txt", "second, deflated", false},
        {"Readme", "mixed case", true},
        {"README", "upper case", true},
    };
    const std::string path = dir.file("dups.zip");
    write_archive(path, entries);
    check_archive(dir, path, entries);
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    EXPECT_EQ(extract(*reader, "same.txt", 5), "first");
    EXPECT_EQ(extract(*reader, "README", 10), "mixed case");
    EXPECT_EQ(extract(*reader, "readme", 10), "mixed case");
}

TEST(ZipperArchive, ReleasedWithoutEntriesLeavesOnlyTheEndRecord) {
    TempDir dir;
    const std::string path = dir.file("empty.zip");
    write_archive(path, {});
    EXPECT_EQ(pakton_test::read_file(path), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    pakton_test::expect_host_clean();

    if (pakton_test::have_tool("unzip")) {
        int status = 0;
        const std::string out = unzip_test(path, &status);
        EXPECT_NE(out.find("zipfile is empty"), std::string::npos) << out;
        EXPECT_EQ(status, 1) << out;  // unzip's "warning" status
    }
    if (pakton_test::have_tool("python3")) {
        EXPECT_EQ(python_listing(dir, path), std::vector<std::string>{"archive comment 0"});
    }
    // minizip refuses an end record at offset 0.
    EXPECT_EQ(thrown_by([&] { Unzipper::OpenFile(path, ""); }), "Cannot open file.");
    pakton_test::expect_host_clean();
}

// ---------------------------------------------------------------------------
// Creation and release.

TEST(ZipperCreation, ReplacesAnExistingFileAndIgnoresTheSecondArgument) {
    TempDir dir;
    const std::vector<Entry> entries = {{"a.txt", "alpha", true}, {"b.txt", words(3000, 2), false}};
    const std::string reference = dir.file("reference.zip");
    write_archive(reference, entries);
    const std::string expected = pakton_test::read_file(reference);

    const std::vector<std::string> reserved = {"", "anything", std::string(5000, '\xFF'),
                                               std::string("a\0b", 3)};
    for (size_t i = 0; i < reserved.size(); ++i) {
        SCOPED_TRACE("reserved argument " + std::to_string(i));
        const std::string path = dir.file("over.zip");
        // A longer file in the way: none of it may remain.
        pakton_test::write_file(path, noise(100000, static_cast<uint32_t>(i)));
        {
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, reserved[i]);
            EXPECT_EQ(zipper.use_count(), 1);
            for (const Entry& e : entries) add(*zipper, e);
        }
        EXPECT_EQ(pakton_test::read_file(path), expected);
    }
    check_archive(dir, reference, entries);
    pakton_test::expect_host_clean();
}

TEST(ZipperCreation, PathThatCannotBeCreatedIsRefused) {
    TempDir dir;
    const std::vector<std::string> paths = {dir.file("no/such/folder/a.zip"), dir.path(), ""};
    for (const std::string& path : paths) {
        SCOPED_TRACE("'" + path + "'");
        boost::shared_ptr<Zipper> zipper;
        EXPECT_EQ(thrown_by([&] { zipper = Zipper::CreateZipFile(path, ""); }), kCannotCreate);
        EXPECT_FALSE(zipper);
        pakton_test::expect_host_clean();
    }
    EXPECT_FALSE(pakton_test::file_exists(dir.file("no")));
}

// The central directory is written when the last owner lets go, not before.
TEST(ZipperCreation, FinishedOnlyWhenTheLastOwnerLetsGo) {
    TempDir dir;
    const std::string path = dir.file("shared.zip");
    const std::string end_signature("PK\x05\x06", 4);
    boost::shared_ptr<Zipper> first = Zipper::CreateZipFile(path, "");
    EXPECT_EQ(first.use_count(), 1);
    first->AddData("data", 4, "entry", true);

    boost::shared_ptr<Zipper> second = first;
    first.reset();
    EXPECT_EQ(second.use_count(), 1);
    EXPECT_EQ(pakton_test::host_counters().open_handles, 1);
    EXPECT_EQ(pakton_test::read_file(path).find(end_signature), std::string::npos);
    EXPECT_EQ(thrown_by([&] { Unzipper::OpenFile(path, ""); }), "Cannot open file.");

    // Still usable through the remaining owner.
    second->AddData("more", 4, "entry2", false);
    second.reset();
    pakton_test::expect_host_clean();
    check_archive(dir, path, {{"entry", "data", true}, {"entry2", "more", false}});
}

// ---------------------------------------------------------------------------
// Limits of the format.

// minizip refuses names over 65,535 bytes before writing anything.
TEST(ZipperLimits, NameOver65535BytesIsRefusedAndTheArchiveStaysUsable) {
    TempDir dir;
    const std::string path = dir.file("names.zip");
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        for (size_t length : {65536u, 70000u, 200000u}) {
            SCOPED_TRACE(length);
            pakton_test::HostCalls calls;
            EXPECT_EQ(thrown_by([&] { zipper->AddData("x", 1, std::string(length, 'n'), true); }),
                      kCreateEntry);
            EXPECT_EQ(calls.of(DORANE_OP_WRITE), 0u);
        }
        zipper->AddData("after", 5, "after.txt", false);
    }
    check_archive(dir, path, {{"after.txt", "after", false}});

    // 65,535 bytes is still a name (unzip truncates such names, so only
    // Python and the parser check this one).
    const std::string longest(65535, 'm');
    const std::string boundary = dir.file("boundary.zip");
    write_archive(boundary, {{longest, "longest", true}, {"ok", "ok", true}});
    check_archive(dir, boundary, {{longest, "longest", true}, {"ok", "ok", true}}, false);
    pakton_test::expect_host_clean();
}

// Without Zip64 records other tools accept at most 65,535 entries; the next
// one is refused before minizip writes anything.
TEST(ZipperLimits, The65536thEntryIsRefused) {
    TempDir dir;
    const std::string path = dir.file("many.zip");
    const unsigned kMax = 65535;
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        char name[8];
        for (unsigned i = 0; i < kMax; ++i) {
            snprintf(name, sizeof name, "%x", i);
            zipper->AddData("", 0, name, true);
        }
        pakton_test::HostCalls calls;
        EXPECT_EQ(thrown_by([&] { zipper->AddData("x", 1, "one too many", true); }), kCreateEntry);
        EXPECT_EQ(thrown_by([&] { zipper->AddData("x", 1, "and another", false); }), kCreateEntry);
        EXPECT_EQ(calls.total(), 0u);
    }
    pakton_test::expect_host_clean();

    const ParsedZip zip = parse_zip(pakton_test::read_file(path));
    EXPECT_EQ(zip.end.entries, kMax);
    ASSERT_EQ(zip.central.size(), kMax);
    EXPECT_EQ(zip.central.front().name, "0");
    EXPECT_EQ(zip.central.back().name, "fffe");
    if (pakton_test::have_tool("unzip")) {
        int status = 0;
        const std::string out = pakton_test::run_output(
            "unzip -tq " + pakton_test::shell_quote(path) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
    }
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    EXPECT_EQ(extract(*reader, "0", 0), "");
    EXPECT_EQ(extract(*reader, "fffe", 0), "");
    EXPECT_EQ(thrown_by([&] { extract(*reader, "one too many", 1); }), "File not found in archive");
}

// The host refuses positions past 4 GiB; with the limit lowered, each step of
// AddData meets it in turn and reports its own message. Once the limit is
// back, the next entry goes in; an entry whose data write failed stays in
// the archive, before the next one.
TEST(ZipperLimits, PositionLimitGivesEachStepItsMessage) {
    struct Case {
        const char* step;
        uint32_t limit;
        size_t size;  // of a stored entry named "entry", its header is 35 bytes
        const char* message;
        std::vector<std::string> names;  // in the finished archive
    };
    const std::vector<Case> cases = {
        {"local header", 10, 1000, kCreateEntry, {"next"}},
        {"data, past minizip's 64 KiB buffer", 200, 100000, kWriteEntry, {"entry", "next"}},
        {"data left in the buffer at the close", 60, 1000, kCloseEntry, {"next"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        TempDir dir;
        const std::string path = dir.file("limit.zip");
        const std::string data = noise(c.size, 11);
        {
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
            {
                PositionLimit limit(c.limit);
                HeaderFailureLeak leak(c.message == std::string(kCreateEntry));
                EXPECT_EQ(thrown_by([&] { add(*zipper, {"entry", data, true}); }), c.message);
            }
            EXPECT_EQ(thrown_by([&] { zipper->AddData("after", 5, "next", false); }), "");
        }
        pakton_test::expect_host_clean();
        const ParsedZip zip = parse_zip(pakton_test::read_file(path));
        EXPECT_EQ(central_names(zip), c.names);
        boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
        EXPECT_EQ(extract(*reader, "next", 5), "after");
    }
}

// A full disk: the stand-in keeps small writes in memory, but puts them on
// the disk before it moves the position, so the seek back into the local
// header fails and the entry reports it instead of a silent loss at release.
TEST(ZipperLimits, AFullDiskFailsTheEntryInsteadOfTheSilentRelease) {
    PAKTON_REQUIRE_HOST_TOOLS();  // /dev/full
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile("/dev/full", "");
        EXPECT_EQ(thrown_by([&] { zipper->AddData("tiny", 4, "stored", true); }), kCloseEntry);
        EXPECT_EQ(thrown_by([&] { zipper->AddData("tiny", 4, "deflated", false); }), kCloseEntry);
    }
    pakton_test::expect_host_clean();
}

// An entry that fits while the central directory does not: nothing reports
// it, and the file is left without an end record.
TEST(ZipperLimits, PositionLimitReachedByTheCentralDirectory) {
    TempDir dir;
    const std::string path = dir.file("unfinished.zip");
    {
        PositionLimit limit(60);  // the entry takes 38 bytes, its central record 51
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        EXPECT_EQ(thrown_by([&] { zipper->AddData("abc", 3, "entry", true); }), "");
        zipper.reset();
    }
    pakton_test::expect_host_clean();
    const std::string bytes = pakton_test::read_file(path);
    EXPECT_EQ(bytes.size(), 38u);
    EXPECT_EQ(bytes.find(std::string("PK\x05\x06", 4)), std::string::npos);
    EXPECT_EQ(thrown_by([&] { Unzipper::OpenFile(path, ""); }), "Cannot open file.");
}

// ---------------------------------------------------------------------------
// Every host call the writer makes, failing in turn.

struct OpCounts {
    std::array<unsigned long, DORANE_OP_COUNT> calls{};
};

OpCounts counts_since(const dorane_Counters& before) {
    const dorane_Counters now = pakton_test::host_counters();
    OpCounts out;
    for (int op = 0; op < DORANE_OP_COUNT; ++op) out.calls[op] = now.calls[op] - before.calls[op];
    return out;
}

// Phases of a scenario: 0 the factory, 1..n the AddData calls, n+1 the release.
struct ScenarioRun {
    std::string factory_error;
    std::vector<std::string> errors;  // one per AddData; "" for success
    int fired_in = -1;                // the phase in which the fault fired
    std::vector<OpCounts> per_phase;
};

// header_failures[i]: AddData i is expected to fail writing the local header.
ScenarioRun run_scenario(const std::string& path, const std::vector<Entry>& entries,
                         const std::vector<bool>& header_failures) {
    ScenarioRun run;
    int phase = 0;
    dorane_Counters before = pakton_test::host_counters();
    auto end_phase = [&] {
        if (run.fired_in < 0 && dorane_FaultFired()) run.fired_in = phase;
        run.per_phase.push_back(counts_since(before));
        before = pakton_test::host_counters();
        ++phase;
    };
    boost::shared_ptr<Zipper> zipper;
    run.factory_error = thrown_by([&] { zipper = Zipper::CreateZipFile(path, ""); });
    end_phase();
    if (!zipper) return run;
    for (size_t i = 0; i < entries.size(); ++i) {
        HeaderFailureLeak leak(header_failures[i]);
        run.errors.push_back(thrown_by([&] { add(*zipper, entries[i]); }));
        end_phase();
    }
    zipper.reset();  // must not throw, whatever failed
    end_phase();
    return run;
}

// What a fault is expected to do, and what remains readable afterwards.
struct Expectation {
    std::string factory_error;
    std::vector<std::string> errors;
    bool check_archive = true;  // false where the archive is not predictable
    std::set<size_t> absent;    // entries missing from the central directory
    std::set<size_t> damaged;   // listed, but their content is not checked
};

// minizip writes a local header field by field: ten fields and the name.
const unsigned long kHeaderWrites = 11;
// Closing an entry writes what is left in its buffer, then the CRC-32 and the
// two sizes into the local header, between a seek there and one back.
const unsigned long kCloseWrites = 4;

Expectation expect_fault(int op, int phase, unsigned long j, const std::vector<Entry>& entries,
                         const ScenarioRun& clean) {
    Expectation x;
    const int n = static_cast<int>(entries.size());
    x.errors.assign(entries.size(), "");
    if (phase == 0) {
        if (op == DORANE_OP_OPEN) {
            x.factory_error = kCannotCreate;
            x.errors.clear();
            x.check_archive = false;
        }
        // The tell there is not looked at.
        return x;
    }
    if (phase == n + 1) {
        // The release reports nothing. The host's close still flushes and
        // closes before it reports, so only a failed write or tell spoils
        // the central directory.
        x.check_archive = op == DORANE_OP_CLOSE;
        return x;
    }
    const size_t i = static_cast<size_t>(phase - 1);
    std::string& error = x.errors[i];
    if (op == DORANE_OP_WRITE) {
        const unsigned long writes = clean.per_phase[phase].calls[DORANE_OP_WRITE];
        if (j < kHeaderWrites) {
            error = kCreateEntry;
            x.absent.insert(i);
        } else if (j >= writes - kCloseWrites) {
            error = kCloseEntry;
            // Without its last data the entry is not listed; with a failed
            // patch it is, but its local header does not match.
            if (j == writes - kCloseWrites) x.absent.insert(i);
            else x.damaged.insert(i);
        } else {
            error = kWriteEntry;  // a full buffer written while adding data
            x.damaged.insert(i);
        }
    } else if (op == DORANE_OP_SEEK) {
        error = kCloseEntry;
        if (j == 0) x.damaged.insert(i);
        else x.check_archive = false;  // the next entry overwrites this one's end
    } else if (op == DORANE_OP_TELL) {
        if (j == 0) {
            // The local header's position is lost: the patch seek fails.
            error = kCloseEntry;
            x.damaged.insert(i);
        } else {
            // The end of the data is lost: the seek back there fails after
            // the patch, and the next entry starts inside this one's data.
            error = kCloseEntry;
            x.check_archive = false;
        }
    }
    return x;
}

const char* op_name(int op) {
    static const char* const names[] = {"open", "read", "write", "tell", "seek", "close"};
    return names[op];
}

TEST(ZipperFaults, EveryHostCallFailsInTurn) {
    TempDir dir;
    const std::string path = dir.file("faults.zip");
    const std::vector<Entry> entries = {
        {"small", "hello", true},
        {"deflated", noise(300000, 21), false},  // buffers flushed while adding
        {"stored", noise(200000, 22), true},
        {"tail", "tail", true},
        {"after", "after", false},  // something is added after every failure
    };
    const ScenarioRun clean = run_scenario(path, entries, std::vector<bool>(entries.size(), false));
    ASSERT_EQ(clean.factory_error, "");
    ASSERT_EQ(clean.errors, std::vector<std::string>(entries.size(), ""));
    check_archive(dir, path, entries);

    unsigned long points = 0;
    for (int op = 0; op < DORANE_OP_COUNT; ++op) {
        unsigned long total = 0;
        for (const OpCounts& p : clean.per_phase) total += p.calls[op];
        const bool transfers = op == DORANE_OP_READ || op == DORANE_OP_WRITE;
        for (int kind : {DORANE_FAULT_REPORT, DORANE_FAULT_SHORT}) {
            if (kind == DORANE_FAULT_SHORT && !transfers) continue;
            for (unsigned long k = 0; k < total; ++k) {
                // Which phase the k-th call of op falls in, and its index there.
                int phase = 0;
                unsigned long j = k;
                while (j >= clean.per_phase[phase].calls[op]) j -= clean.per_phase[phase++].calls[op];
                SCOPED_TRACE(std::string(op_name(op)) + " #" + std::to_string(k) +
                             (kind == DORANE_FAULT_SHORT ? " short" : " report") + " in phase " +
                             std::to_string(phase) + " at " + std::to_string(j));
                ++points;
                const Expectation x = expect_fault(op, phase, j, entries, clean);
                std::vector<bool> header_failures;
                for (const std::string& error : x.errors) header_failures.push_back(error == kCreateEntry);
                header_failures.resize(entries.size(), false);

                remove(path.c_str());
                pakton_test::HostCalls calls;
                dorane_InjectFault(DORANE_MASK(op), k, kind);
                const ScenarioRun run = run_scenario(path, entries, header_failures);
                dorane_ClearFault();
                pakton_test::expect_host_clean();
                EXPECT_EQ(run.fired_in, phase);
                EXPECT_EQ(run.factory_error, x.factory_error);
                EXPECT_EQ(run.errors, x.errors);
                if (!x.factory_error.empty()) {
                    EXPECT_FALSE(pakton_test::file_exists(path));
                }
                if (!x.check_archive) continue;

                std::vector<std::string> listed;
                for (size_t i = 0; i < entries.size(); ++i)
                    if (x.absent.count(i) == 0) listed.push_back(entries[i].name);
                EXPECT_EQ(central_names(parse_zip(pakton_test::read_file(path))), listed);
                boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
                for (size_t i = 0; i < entries.size(); ++i) {
                    if (x.absent.count(i) != 0 || x.damaged.count(i) != 0) continue;
                    EXPECT_EQ(extract(*reader, entries[i].name, entries[i].data.size()),
                              entries[i].data)
                        << entries[i].name;
                }
                reader.reset();
                pakton_test::expect_host_clean();
            }
        }
    }
    std::cout << "[ swept    ] " << points << " fault points\n";
    RecordProperty("fault_points", static_cast<int>(points));
    EXPECT_GT(points, 100u);
}

}  // namespace
