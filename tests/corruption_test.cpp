// Damaged archives. Two tables: every header byte (and a sample of data
// bytes) of a few good archives flipped in turn, and named kinds of bad
// input, each as archive + request + expected outcome. Whatever the damage,
// an extraction either succeeds with the right bytes or throws one of the
// reader's fixed messages; it never crashes, hangs, leaks, or succeeds with
// wrong bytes where the CRC-32 could tell.
#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "expected_messages.hpp"
#include "extraction.hpp"
#include "pakton.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"
#include "zip_reader.hpp"

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;
using pakton_test::TempDir;
using pakton_test::ZipBuilder;
using pakton_test::ZipEntry;

namespace {

using pakton_test::Outcome;
using pakton_test::extract_data;
using pakton_test::extract_file;
using pakton_test::kCannotOpenArchive;
using pakton_test::kCannotOpenEntry;
using pakton_test::kCrcError;
using pakton_test::kNotFound;
using pakton_test::kZip64Placeholder;
const char* const kReadError = pakton_test::kReadEntryError;
using pakton_test::open_descriptors;

uint32_t u16(const std::string& b, size_t at) { return pakton_test::zip_u16(b, at); }
uint32_t u32(const std::string& b, size_t at) { return pakton_test::zip_u32(b, at); }

// What an extraction shows: its bytes, or its message.
const std::string& shown(const Outcome& o) { return o.ok ? o.bytes : o.message; }

// ExtractFile into a fresh `output`.
Outcome extract_file_fresh(Unzipper& reader, const std::string& name, const std::string& output) {
    remove(output.c_str());
    return extract_file(reader, name, output);
}

// ---------------------------------------------------------------------------
// Where the headers of an archive are: a walk of its own, from the end record.

struct Layout {
    std::vector<size_t> header_bytes;  // every byte of every header
    std::vector<size_t> data_bytes;    // a sample of entry data
};

// Marks [at, at + n) as header bytes, clipped to the archive.
void mark(std::vector<size_t>& out, size_t at, size_t n, size_t size) {
    for (size_t i = at; i < at + n && i < size; ++i) out.push_back(i);
}

Layout layout_of(const std::string& a) {
    Layout l;
    const size_t end = a.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > a.size()) {
        ADD_FAILURE() << "no end record";
        return l;
    }
    mark(l.header_bytes, end, 22 + u16(a, end + 20), a.size());
    uint64_t cd = u32(a, end + 16);
    uint64_t entries = u16(a, end + 10);
    // A Zip64 locator right before the end record points to the Zip64 record.
    if (end >= 20 && a.compare(end - 20, 4, "PK\x06\x07", 4) == 0) {
        mark(l.header_bytes, end - 20, 20, a.size());
        const size_t record = u32(a, end - 20 + 8);
        mark(l.header_bytes, record, 56, a.size());
        entries = u32(a, record + 32);
        cd = u32(a, record + 48);
    }
    size_t at = static_cast<size_t>(cd);
    for (uint64_t i = 0; i < entries && at + 46 <= a.size(); ++i) {
        const size_t name = u16(a, at + 28), extra = u16(a, at + 30), comment = u16(a, at + 32);
        mark(l.header_bytes, at, 46 + name + extra + comment, a.size());
        const uint32_t flags = u16(a, at + 8);
        const uint32_t csize = u32(a, at + 20);
        const size_t local = u32(a, at + 42);
        at += 46 + name + extra + comment;
        if (local + 30 > a.size()) continue;
        const size_t lname = u16(a, local + 26), lextra = u16(a, local + 28);
        mark(l.header_bytes, local, 30 + lname + lextra, a.size());
        const size_t data = local + 30 + lname + lextra;
        const size_t step = csize / 16 + 1;
        for (size_t k = 0; k < csize; k += step) l.data_bytes.push_back(data + k);
        if (csize > 0) l.data_bytes.push_back(data + csize - 1);
        if ((flags & 8) != 0) {
            // Data descriptor: optional signature, CRC-32, then two sizes of 4
            // bytes, or of 8 when the local header holds Zip64 placeholders.
            const size_t d = data + csize;
            const bool signature = a.compare(d, 4, "PK\x07\x08", 4) == 0;
            const bool wide = u32(a, local + 18) == kZip64Placeholder;
            mark(l.header_bytes, d, (signature ? 4 : 0) + 4 + (wide ? 16 : 8), a.size());
        }
    }
    return l;
}

// The central record's uncompressed size for `name` in (damaged) archive
// `a`, found by the walk above; kZip64Placeholder also when not found.
bool placeholder_size(const std::string& a, const std::string& name) {
    const size_t end = a.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > a.size()) return false;
    for (size_t at = 0; (at = a.find(std::string("PK\x01\x02", 4), at)) != std::string::npos;
         ++at) {
        if (at + 46 > a.size()) break;
        if (a.compare(at + 46, u16(a, at + 28), name) == 0 && u32(a, at + 24) == kZip64Placeholder)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The good archives.

struct Good {
    std::string name;
    std::string bytes;
    std::map<std::string, std::string> entries;  // name -> content
};

std::string text_of(size_t size) {
    std::string t;
    for (int i = 0; t.size() < size; ++i) t += "row " + std::to_string(i) + ", some words\n";
    t.resize(size);
    return t;
}

Good pakton_archive(const TempDir& dir) {
    Good g{"pakton",
           "",
           {{"alpha.txt", text_of(300)},
            {"beta.text", text_of(5000)},
            {"gamma-noise", pakton_test::noise(700, 3)},
            {"e", ""}}};
    const std::string path = dir.file("pakton.zip");
    {
        boost::shared_ptr<Zipper> z = Zipper::CreateZipFile(path, "");
        z->AddData(g.entries["alpha.txt"].data(), 300, "alpha.txt", true);
        z->AddData(g.entries["beta.text"].data(), 5000, "beta.text", false);
        z->AddData(g.entries["gamma-noise"].data(), 700, "gamma-noise", false);
        z->AddData("", 0, "e", true);
    }
    g.bytes = pakton_test::read_file(path);
    return g;
}

// Info-ZIP's zip: with its extra fields (the default), with Zip64 records
// (-fz), and with a data descriptor (input and output through pipes).
std::vector<Good> zip_archives(const TempDir& dir) {
    std::vector<Good> out;
    if (!pakton_test::have_tool("zip")) return out;
    const std::map<std::string, std::string> files = {{"text.txt", text_of(2000)},
                                                      {"noise.bin", pakton_test::noise(400, 5)}};
    for (const auto& f : files) pakton_test::write_file(dir.file(f.first), f.second);
    const std::string cd = "cd " + pakton_test::shell_quote(dir.path()) + " && ";
    EXPECT_EQ(pakton_test::run(cd + "zip -q extra.zip text.txt noise.bin"), 0);
    EXPECT_EQ(pakton_test::run(cd + "zip -q -X -fz zip64.zip text.txt noise.bin"), 0);
    EXPECT_EQ(pakton_test::run(cd + "cat text.txt | zip -q - - | cat > piped.zip"), 0);
    out.push_back({"zip extra fields", pakton_test::read_file(dir.file("extra.zip")), files});
    out.push_back({"zip -fz", pakton_test::read_file(dir.file("zip64.zip")), files});
    out.push_back({"zip piped",
                   pakton_test::read_file(dir.file("piped.zip")),
                   {{"-", files.at("text.txt")}}});
    return out;
}

// Python's zipfile writing to a stream it cannot seek in: data descriptors
// with their signature.
std::vector<Good> python_archives(const TempDir& dir) {
    std::vector<Good> out;
    if (!pakton_test::have_tool("python3")) return out;
    const std::string path = dir.file("python.zip");
    const std::string script =
        "import sys, zipfile\n"
        "class Sink:\n"
        "    def __init__(s, f): s.f = f\n"
        "    def write(s, b): return s.f.write(b)\n"
        "    def flush(s): s.f.flush()\n"
        "with open(sys.argv[1], 'wb') as f, zipfile.ZipFile(Sink(f), 'w') as z:\n"
        "    z.writestr('one.txt', open(sys.argv[2], 'rb').read(), zipfile.ZIP_DEFLATED)\n"
        "    z.writestr('second.bin', open(sys.argv[3], 'rb').read(), zipfile.ZIP_STORED)\n";
    pakton_test::write_file(dir.file("make.py"), script);
    const std::string one = text_of(1500), second = pakton_test::noise(200, 9);
    pakton_test::write_file(dir.file("one"), one);
    pakton_test::write_file(dir.file("second"), second);
    EXPECT_EQ(pakton_test::run("python3 " + pakton_test::shell_quote(dir.file("make.py")) + " " +
                               pakton_test::shell_quote(path) + " " +
                               pakton_test::shell_quote(dir.file("one")) + " " +
                               pakton_test::shell_quote(dir.file("second"))),
              0);
    out.push_back({"python descriptors",
                   pakton_test::read_file(path),
                   {{"one.txt", one}, {"second.bin", second}}});
    return out;
}

// ---------------------------------------------------------------------------

struct Tally {
    unsigned long intact = 0;     // every entry came out right
    unsigned long unchecked = 0;  // some entry came out wrong where minizip skips the CRC-32
    // The most host calls a variant may cost (0: no limit), and the most one
    // did.
    unsigned long call_limit = 0;
    unsigned long most_calls = 0;
};

// What reading a damaged archive may cost in host calls, given what the
// same requests cost on the sound one: a few times as much, and never one
// call per byte of a length that lies (minizip walks a record's extra field
// a byte at a time, to the end of its recorded length).
unsigned long call_limit(unsigned long sound) { return 4 * sound + 16; }

// The NUL-cut name folded as the lookup folds it.
std::string folded(const std::string& name) {
    std::string f = name.substr(0, name.find('\0'));
    for (char& c : f)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return f;
}

// Every record of a damaged directory that lists: each one reached by
// position is what a lookup of its name reaches, when it is the first of
// that name; the size it lists is EntrySize's; the position behind the
// last holds nothing.
void try_positions(Unzipper& reader, const std::string& label) {
    std::vector<qarv::pakton_ns::EntryInfo> entries;
    const std::string listed = pakton_test::thrown_by([&] { entries = reader.Entries(); });
    if (!listed.empty()) {
        EXPECT_EQ(listed, kReadError) << label;
        return;
    }
    std::set<std::string> seen;
    for (unsigned i = 0; i < entries.size(); ++i) {
        const Outcome by_position = pakton_test::extract_entry_to(reader, i);
        if (!by_position.ok) {
            EXPECT_TRUE(pakton_test::is_one_of(pakton_test::extract_data_messages(),
                                               by_position.message))
                << label << ": entry " << i << ": \"" << by_position.message << "\"";
        }
        if (!seen.insert(folded(entries[i].name)).second) continue;
        const std::string& name = entries[i].name;
        EXPECT_EQ(by_position, pakton_test::extract_to(reader, name)) << label << ": entry " << i;
        unsigned size = 0;
        if (pakton_test::thrown_by([&] { size = reader.EntrySize(name); }).empty()) {
            EXPECT_EQ(entries[i].size, size) << label << ": entry " << i;
        }
    }
    EXPECT_EQ(pakton_test::extract_entry_to(reader, static_cast<unsigned>(entries.size())).message,
              qarv::pakton_ns::messages::kNoSuchEntryIndex)
        << label;
}

// Runs the reader over one damaged archive: each entry by buffer and by
// file. A success with wrong bytes fails the test unless minizip skipped the
// CRC-32 comparison for that entry.
void try_variant(const Good& g, const std::string& variant, const TempDir& dir, Tally& tally,
                 const std::string& label) {
    const std::string path = dir.file("variant.zip");
    const std::string output = dir.file("out.bin");
    pakton_test::write_file(path, variant);
    const int descriptors = open_descriptors();
    bool refused = false, unchecked = false;
    const pakton_test::HostCalls calls;
    {
        boost::shared_ptr<Unzipper> reader;
        try {
            reader = Unzipper::OpenFile(path, "");
        } catch (const ZipException& e) {
            EXPECT_STREQ(e.what(), kCannotOpenArchive) << label;
            refused = true;
        }
        for (const auto& e : g.entries) {
            if (!reader) break;
            for (const Outcome& o : {extract_data(*reader, e.first, e.second.size() + 64),
                                     extract_file_fresh(*reader, e.first, output)}) {
                if (!o.ok) {
                    EXPECT_TRUE(pakton_test::is_one_of(pakton_test::extract_data_messages(),
                                                       o.message))
                        << label << ": " << e.first << ": \"" << o.message << "\"";
                    refused = true;
                } else if (o.bytes != e.second) {
                    // minizip compares the CRC-32 only when the central
                    // record's uncompressed size is not the Zip64
                    // placeholder: it does not read Zip64 sizes on LP64.
                    if (placeholder_size(variant, e.first)) unchecked = true;
                    else
                        ADD_FAILURE() << label << ": " << e.first << " came out with wrong bytes ("
                                      << o.bytes.size() << " of " << e.second.size() << ")";
                }
            }
            // Into a sink: what ExtractData into EntrySize bytes gives.
            const Outcome sized = pakton_test::extract_data_sized(*reader, e.first);
            const Outcome to = pakton_test::extract_to(*reader, e.first);
            EXPECT_TRUE(pakton_test::same_as_sized(to, sized))
                << label << ": " << e.first << ": ExtractTo " << to << ", ExtractData " << sized;
        }
        if (reader) try_positions(*reader, label);
    }
    const unsigned long made = calls.total();
    if (tally.call_limit != 0) {
        EXPECT_LE(made, tally.call_limit) << label << ": host calls";
    }
    if (made > tally.most_calls) tally.most_calls = made;
    remove(output.c_str());
    pakton_test::expect_host_clean();
    EXPECT_EQ(open_descriptors(), descriptors) << label << ": a file descriptor stayed open";
    if (unchecked) ++tally.unchecked;
    else if (!refused) ++tally.intact;
}

TEST(Corruption, EveryHeaderByteAndSampledDataBytesFlipped) {
    TempDir dir;
    std::vector<Good> goods = {pakton_archive(dir)};
    for (Good& g : zip_archives(dir)) goods.push_back(g);
    for (Good& g : python_archives(dir)) goods.push_back(g);

    // What each tool's archive holds that the reader must cope with.
    const auto has = [&](const char* name, const char* bytes, size_t n) {
        for (const Good& g : goods)
            if (g.name == name) return g.bytes.find(std::string(bytes, n)) != std::string::npos;
        return true;  // tool missing: nothing to check
    };
    EXPECT_TRUE(has("zip -fz", "PK\x06\x06", 4)) << "no Zip64 end record";
    EXPECT_TRUE(has("zip piped", "PK\x07\x08", 4)) << "no data descriptor";
    EXPECT_TRUE(has("python descriptors", "PK\x07\x08", 4)) << "no data descriptor";
    EXPECT_TRUE(has("zip extra fields", "UT", 2)) << "no extended-timestamp extra field";

    for (const Good& g : goods) {
        SCOPED_TRACE(g.name);
        // The undamaged archive reads back whole.
        Tally clean;
        try_variant(g, g.bytes, dir, clean, g.name + " undamaged");
        ASSERT_EQ(clean.intact, 1u);

        const Layout l = layout_of(g.bytes);
        ASSERT_GT(l.header_bytes.size(), 22u);
        Tally t;
        t.call_limit = call_limit(clean.most_calls);
        for (size_t at : l.header_bytes) {
            for (uint8_t mask : {0x01, 0x80, 0xFF}) {
                std::string v = g.bytes;
                v[at] = static_cast<char>(v[at] ^ mask);
                try_variant(g, v, dir, t,
                            g.name + " header byte " + std::to_string(at) + " ^ " +
                                std::to_string(mask));
            }
        }
        for (size_t at : l.data_bytes) {
            std::string v = g.bytes;
            v[at] = static_cast<char>(v[at] ^ 0x10);
            try_variant(g, v, dir, t, g.name + " data byte " + std::to_string(at));
        }
        // Only the archive with Zip64 sizes may come out wrong: there the
        // CRC-32 is never compared.
        if (g.name != "zip -fz") {
            EXPECT_EQ(t.unchecked, 0u);
        }
        if (::testing::Test::HasFailure()) return;
    }
}

// ---------------------------------------------------------------------------
// Length and count fields that lie: each one of the end record, of a central
// record and of a local header (and the length inside an extra field) set to
// its largest value and to one that runs past the end of the file, in the
// middle entry and in the last. The same requests on the sound archive set
// what they may cost.

struct LengthField {
    const char* name;
    enum Record { kEnd, kCentral, kLocal, kCentralExtra, kLocalExtra } record;
    size_t offset;  // from the start of the record, or of its first extra field
    size_t width;   // in bytes
};

const LengthField kLengthFields[] = {
    {"end record: this disk", LengthField::kEnd, 4, 2},
    {"end record: the directory's disk", LengthField::kEnd, 6, 2},
    {"end record: entries on this disk", LengthField::kEnd, 8, 2},
    {"end record: entries", LengthField::kEnd, 10, 2},
    {"end record: directory size", LengthField::kEnd, 12, 4},
    {"end record: directory offset", LengthField::kEnd, 16, 4},
    {"end record: comment length", LengthField::kEnd, 20, 2},
    {"central: compressed size", LengthField::kCentral, 20, 4},
    {"central: uncompressed size", LengthField::kCentral, 24, 4},
    {"central: name length", LengthField::kCentral, 28, 2},
    {"central: extra field length", LengthField::kCentral, 30, 2},
    {"central: comment length", LengthField::kCentral, 32, 2},
    {"central: disk", LengthField::kCentral, 34, 2},
    {"central: local header offset", LengthField::kCentral, 42, 4},
    {"central: an extra field's data size", LengthField::kCentralExtra, 2, 2},
    {"local: compressed size", LengthField::kLocal, 18, 4},
    {"local: uncompressed size", LengthField::kLocal, 22, 4},
    {"local: name length", LengthField::kLocal, 26, 2},
    {"local: extra field length", LengthField::kLocal, 28, 2},
    {"local: an extra field's data size", LengthField::kLocalExtra, 2, 2},
};

// An archive below 64 KiB, so that a 16-bit length of its size runs past its
// end from anywhere: entries with an extra field in both headers and a
// comment.
Good lying_lengths_archive() {
    Good g{"with extra fields", "", {}};
    ZipBuilder zip;
    for (int i = 0; i < 24; ++i) {
        const std::string name = "entry-" + std::to_string(100 + i) + ".txt";
        g.entries[name] = text_of(200 + 37 * static_cast<size_t>(i));
        ZipEntry& e = zip.add(name, g.entries[name],
                              i % 3 == 0 ? pakton_test::kZipStored : pakton_test::kZipDeflated);
        e.local_extra = pakton_test::extra_field(0x5455, std::string("\x01\x00\x00\x00\x00", 5));
        e.central_extra = e.local_extra;
        e.comment = "comment of " + name;
    }
    g.bytes = zip.bytes();
    return g;
}

// Where `f` of the entry at `index` is in `bytes`.
size_t field_at(const std::string& bytes, const LengthField& f, size_t index) {
    const pakton_test::ParsedZip zip = pakton_test::parse_zip(bytes);
    const pakton_test::CentralRecord& c = zip.central.at(index);
    switch (f.record) {
    case LengthField::kEnd: return zip.end.offset + f.offset;
    case LengthField::kCentral: return c.offset + f.offset;
    case LengthField::kCentralExtra:
        return c.offset + pakton_test::kCentralRecordSize + c.name.size() + f.offset;
    case LengthField::kLocal: return c.local_offset + f.offset;
    case LengthField::kLocalExtra:
        return c.local_offset + pakton_test::kLocalHeaderSize +
               pakton_test::parse_local(bytes, c.local_offset).name.size() + f.offset;
    }
    return 0;
}

// The requests after the open: three lookups (the first entry, the last, one
// not there), and the damaged entry extracted. Each outcome is the entry's
// size or bytes, or one of the fixed messages.
void request_lying(Unzipper& reader, const Good& g, const std::string& damaged,
                   const std::string& label) {
    const std::string first = g.entries.begin()->first, last = g.entries.rbegin()->first;
    for (const std::string& name : {first, last, std::string("not-there.txt")}) {
        unsigned size = 0;
        const std::string message = pakton_test::thrown_by([&] { size = reader.EntrySize(name); });
        if (!message.empty()) {
            EXPECT_TRUE(pakton_test::is_one_of(pakton_test::extract_data_messages(), message))
                << label << ": EntrySize of " << name << ": \"" << message << "\"";
        } else {
            EXPECT_NE(name, "not-there.txt") << label;
            // The damaged entry's size may be the lying one.
            if (name != damaged) {
                EXPECT_EQ(size, g.entries.at(name).size()) << label << ": " << name;
            }
        }
    }
    const std::string& content = g.entries.at(damaged);
    const Outcome o = extract_data(reader, damaged, content.size() + 64);
    if (!o.ok) {
        EXPECT_TRUE(pakton_test::is_one_of(pakton_test::extract_data_messages(), o.message))
            << label << ": \"" << o.message << "\"";
    } else {
        EXPECT_TRUE(o.bytes == content)
            << label << ": wrong bytes (" << o.bytes.size() << " of " << content.size() << ")";
    }
}

// The open and, when it succeeds, the requests; returns the host calls made.
// Nothing stays open either way.
unsigned long read_lying(const Good& g, const std::string& variant, const std::string& damaged,
                         const TempDir& dir, const std::string& label) {
    const std::string path = dir.file("lying.zip");
    pakton_test::write_file(path, variant);
    const pakton_test::HostCalls calls;
    {
        boost::shared_ptr<Unzipper> reader;
        const std::string refused =
            pakton_test::thrown_by([&] { reader = Unzipper::OpenFile(path, ""); });
        if (reader) request_lying(*reader, g, damaged, label);
        else EXPECT_EQ(refused, kCannotOpenArchive) << label;
    }
    pakton_test::expect_host_clean();
    return calls.total();
}

TEST(Corruption, LengthFieldsThatLieCostAFewTimesWhatTheSoundArchiveCosts) {
    TempDir dir;
    const Good g = lying_lengths_archive();
    ASSERT_LT(g.bytes.size(), 0xFFFFu);
    const std::vector<std::string> names = [&] {
        std::vector<std::string> n;
        for (const auto& e : g.entries) n.push_back(e.first);
        return n;
    }();
    for (size_t index : {names.size() / 2, names.size() - 1}) {
        const std::string& damaged = names[index];
        const unsigned long sound = read_lying(g, g.bytes, damaged, dir, "sound");
        for (const LengthField& f : kLengthFields) {
            const uint64_t largest = (uint64_t{1} << (8 * f.width)) - 1;
            for (uint64_t value : {largest, uint64_t{g.bytes.size() + 1}}) {
                const std::string label = damaged + ", " + f.name + " = " + std::to_string(value);
                std::string v = g.bytes;
                const size_t at = field_at(v, f, index);
                for (size_t k = 0; k < f.width; ++k)
                    v[at + k] = static_cast<char>(value >> (8 * k));
                EXPECT_LE(read_lying(g, v, damaged, dir, label), call_limit(sound)) << label;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Named bad inputs: archive, request, expected outcome.

std::string non_final_stored_blocks(const std::string& data, size_t block) {
    std::string out;
    for (size_t at = 0; at < data.size(); at += block) {
        const std::string part = data.substr(at, block);
        const uint16_t n = static_cast<uint16_t>(part.size());
        out += '\0';  // BFINAL 0, BTYPE 00
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>((~n >> 8) & 0xFF);
        out += part;
    }
    return out;
}

struct Request {
    std::string name;
    size_t capacity;       // ExtractData's; SIZE_MAX: ExtractFile
    std::string expected;  // the message, or the bytes when ok
    bool ok;
};

const size_t kToFile = static_cast<size_t>(-1);

struct BadInput {
    const char* what;
    std::function<std::string()> archive;
    std::string open_error;  // "" when OpenFile succeeds
    std::vector<Request> requests;
};

std::string good_two_entries() {
    ZipBuilder z;
    z.add("first.txt", text_of(400));
    z.add("second", "stored bytes\n", pakton_test::kZipStored);
    return z.bytes();
}

std::vector<BadInput> bad_inputs() {
    const std::string first = text_of(400);
    const std::string zeros(4u << 20, '\0');
    const std::string small = "twelve bytes";
    std::vector<BadInput> t;

    t.push_back({"end record pointing outside the file",
                 [] {
                     ZipBuilder z;
                     z.add("a", "a");
                     z.end().central_directory_offset = 0x7FFFFF00u;
                     return z.bytes();
                 },
                 kCannotOpenArchive,
                 {}});
    t.push_back({"end record whose entry counts disagree",
                 [] {
                     ZipBuilder z;
                     z.add("a", "a");
                     z.end().entries_on_disk = 3;
                     return z.bytes();
                 },
                 kCannotOpenArchive,
                 {}});
    t.push_back({"central directory claiming more entries than exist",
                 [] {
                     ZipBuilder z;
                     z.add("only", "one entry\n");
                     z.entry_count(5);
                     return z.bytes();
                 },
                 "",
                 {{"only", 64, "one entry\n", true}, {"missing", 64, kNotFound, false}}});
    t.push_back({"central name length running past the end",
                 [] {
                     std::string a = good_two_entries();
                     const size_t second = a.rfind(std::string("PK\x01\x02", 4));
                     a[second + 28] = '\xF0';
                     a[second + 29] = '\xFF';
                     return a;
                 },
                 "",
                 {{"first.txt", 1000, first, true}, {"second", 64, kNotFound, false}}});
    // minizip leaves its handle refusing every lookup once a walk met a
    // damaged record; the reader must still find the entries in front of it.
    t.push_back({"damaged second central record, then lookups on the same reader",
                 [] {
                     std::string a = good_two_entries();
                     a[a.rfind(std::string("PK\x01\x02", 4)) + 3] = '\x09';
                     return a;
                 },
                 "",
                 {{"missing", 64, kNotFound, false},
                  {"first.txt", 1000, first, true},
                  {"second", 64, kNotFound, false},
                  {"FIRST.TXT", kToFile, first, true}}});
    t.push_back({"local name length running past the end",
                 [] {
                     std::string a = good_two_entries();
                     const size_t local = u32(a, a.rfind(std::string("PK\x01\x02", 4)) + 42);
                     a[local + 26] = '\xF0';
                     a[local + 27] = '\xFF';
                     return a;
                 },
                 "",
                 {{"first.txt", 1000, first, true}, {"second", 64, kCannotOpenEntry, false}}});
    t.push_back({"deflate stream that never ends, recorded size larger",
                 [] {
                     ZipBuilder z;
                     ZipEntry& e = z.add("endless", "");
                     e.data = non_final_stored_blocks(std::string(40, 'x'), 5);
                     e.uncompressed_size = 1000;
                     e.crc = pakton_test::crc32_of(std::string(40, 'x'));
                     return z.bytes();
                 },
                 "",
                 {{"endless", 2000, kReadError, false},
                  {"endless", kToFile, kReadError, false},
                  {"endless", 10, std::string(10, 'x'), true}}});
    t.push_back({"deflate stream that never ends, recorded size met",
                 [] {
                     ZipBuilder z;
                     ZipEntry& e = z.add("endless", std::string(40, 'x'));
                     e.data = non_final_stored_blocks(std::string(40, 'x'), 5);
                     return z.bytes();
                 },
                 "",
                 {{"endless", 100, std::string(40, 'x'), true},
                  {"endless", kToFile, std::string(40, 'x'), true}}});
    t.push_back({"deflate stream whose compressed size runs past the end",
                 [] {
                     ZipBuilder z;
                     ZipEntry& e = z.add("past", std::string(40, 'x'));
                     e.data = non_final_stored_blocks(std::string(40, 'x'), 5);
                     e.uncompressed_size = 100000;
                     e.compressed_size = 0x7FFFFFF0u;
                     return z.bytes();
                 },
                 "",
                 {{"past", 200000, kReadError, false}, {"past", kToFile, kReadError, false}}});
    t.push_back({"entry claiming 4 GiB uncompressed",
                 [small] {
                     ZipBuilder z;
                     z.add("huge", small).uncompressed_size = 0xFFFFFFF0u;
                     return z.bytes();
                 },
                 "",
                 {{"huge", 1000, kReadError, false},
                  {"huge", kToFile, kReadError, false},
                  {"huge", 5, small.substr(0, 5), true}}});
    // The one value minizip takes for "size in a Zip64 field" and then never
    // reads (LP64): minizip compares no CRC-32, the reader does, once it has
    // the whole entry. A buffer that fills up may hold only a part of it.
    t.push_back({"entry with the Zip64 placeholder size and a wrong CRC-32",
                 [small] {
                     ZipBuilder z;
                     ZipEntry& e = z.add("z64", small);
                     e.uncompressed_size = pakton_test::kZip64Placeholder;
                     e.crc = 12345;
                     return z.bytes();
                 },
                 "",
                 {{"z64", 1000, kCrcError, false},
                  {"z64", kToFile, kCrcError, false},
                  {"z64", small.size(), small, true},
                  {"z64", 5, small.substr(0, 5), true}}});
    t.push_back({"zip bomb (4 MiB of zeros in 4 KiB)",
                 [zeros] {
                     ZipBuilder z;
                     z.add("bomb", zeros);
                     return z.bytes();
                 },
                 "",
                 {{"bomb", 64, std::string(64, '\0'), true}, {"bomb", kToFile, zeros, true}}});
    t.push_back({"zip bomb recording a small size",
                 [zeros] {
                     ZipBuilder z;
                     ZipEntry& e = z.add("bomb", zeros);
                     e.uncompressed_size = 100;
                     return z.bytes();
                 },
                 "",
                 {{"bomb", 1u << 20, kCrcError, false}, {"bomb", kToFile, kCrcError, false}}});
    t.push_back({"names with a NUL byte, a backslash and non-ASCII bytes",
                 [] {
                     ZipBuilder z;
                     z.add(std::string("nul\0hidden", 10), "nul\n", pakton_test::kZipStored);
                     z.add("dir\\back.txt", "backslash\n");
                     z.add("caf\xC3\xA9.txt", "utf-8\n");
                     z.add("\xFF\xFE", "high bytes\n", pakton_test::kZipStored);
                     return z.bytes();
                 },
                 "",
                 {{"nul", 64, "nul\n", true},
                  {std::string("nul\0other", 9), 64, "nul\n", true},  // the request is cut too
                  {std::string("nul\0hidden", 10), kToFile, "nul\n", true},
                  {"dir\\back.txt", 64, "backslash\n", true},
                  {"DIR\\BACK.TXT", 64, "backslash\n", true},
                  {"dir/back.txt", 64, kNotFound, false},
                  {"CAF\xC3\xA9.TXT", 64, "utf-8\n", true},
                  {"caf\xC3\x89.txt", 64, kNotFound, false},  // É is not folded
                  {"\xFF\xFE", kToFile, "high bytes\n", true}}});
    return t;
}

TEST(Corruption, NamedBadInputs) {
    TempDir dir;
    const std::string path = dir.file("bad.zip");
    const std::string output = dir.file("out.bin");
    for (const BadInput& b : bad_inputs()) {
        SCOPED_TRACE(b.what);
        pakton_test::write_file(path, b.archive());
        const int descriptors = open_descriptors();
        {
            boost::shared_ptr<Unzipper> reader;
            std::string open_error;
            try {
                reader = Unzipper::OpenFile(path, "");
            } catch (const ZipException& e) {
                open_error = e.what();
            }
            ASSERT_EQ(open_error, b.open_error);
            for (const Request& r : b.requests) {
                SCOPED_TRACE("request " + r.name +
                             (r.capacity == kToFile
                                  ? " to a file"
                                  : " into " + std::to_string(r.capacity) + " bytes"));
                const Outcome o = r.capacity == kToFile
                                      ? extract_file_fresh(*reader, r.name, output)
                                      : extract_data(*reader, r.name, r.capacity);
                EXPECT_EQ(o.ok, r.ok) << shown(o).substr(0, 80);
                EXPECT_TRUE(shown(o) == r.expected)
                    << "got " << shown(o).size() << " bytes/characters: " << shown(o).substr(0, 80);
                // Into a sink: what ExtractData into EntrySize bytes gives.
                const Outcome sized = pakton_test::extract_data_sized(*reader, r.name);
                const Outcome to = pakton_test::extract_to(*reader, r.name);
                EXPECT_TRUE(pakton_test::same_as_sized(to, sized))
                    << "ExtractTo " << to << ", ExtractData " << sized;
            }
            if (reader) try_positions(*reader, b.what);
        }
        pakton_test::expect_host_clean();
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

// An archive of three entries, the stored one between two deflated ones, as
// the builder lays it out.
Good built_archive() {
    Good g{"built",
           "",
           {{"one.txt", "first entry\n"},
            {"two.bin", pakton_test::noise(3000, 2)},
            {"three.txt", "hello, world"}}};
    ZipBuilder zip;
    zip.add("one.txt", g.entries["one.txt"]);
    zip.add("two.bin", g.entries["two.bin"], pakton_test::kZipStored);
    zip.add("three.txt", g.entries["three.txt"]);
    g.bytes = zip.bytes();
    return g;
}

// Cut to any length: the first ones in steps of 97, the last 300 one by one.
// Every cut is refused, a cut inside the end record too: a header field cut
// off by the end of the file fails (the adapter's error callback tells
// minizip that the read came back short), and costs no more host calls than
// reading the whole archive does.
TEST(Corruption, TruncatedAtAnyLength) {
    TempDir dir;
    const std::string path = dir.file("cut.zip");
    for (const Good& g : {pakton_archive(dir), built_archive()}) {
        SCOPED_TRACE(g.name);
        Tally whole;
        try_variant(g, g.bytes, dir, whole, "whole");
        Tally t;
        t.call_limit = call_limit(whole.most_calls);
        for (size_t length = 0; length < g.bytes.size();
             length += length + 300 < g.bytes.size() ? 97 : 1) {
            const std::string cut = g.bytes.substr(0, length);
            const std::string label = "cut to " + std::to_string(length) + " of " +
                                      std::to_string(g.bytes.size());
            pakton_test::write_file(path, cut);
            EXPECT_EQ(pakton_test::thrown_by([&] { Unzipper::OpenFile(path, ""); }),
                      kCannotOpenArchive)
                << label;
            try_variant(g, cut, dir, t, label);
        }
        EXPECT_EQ(t.unchecked, 0u);
    }
    pakton_test::expect_host_clean();
}

}  // namespace
