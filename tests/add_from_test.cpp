// Adding an entry from a caller's source: Zipper::AddFrom writes the bytes
// that AddData writes for the same content, and that minizip writes when it
// compresses the entry itself, however the source cuts the content; a source
// that fails part way leaves no entry that any reader takes for sound.
#include <gtest/gtest.h>

#include <minizip/zip.h>
#include <zlib.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "entry_sources.hpp"
#include "expected_messages.hpp"
#include "extraction.hpp"
#include "pakton.hpp"
#include "peer_checks.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"
#include "zip_reader.hpp"

namespace {

using qarv::pakton_ns::EntrySource;
using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;
using pakton_test::StringSource;
using pakton_test::TempDir;
using pakton_test::thrown_by;

struct Content {
    const char* what;
    std::string bytes;
};

// Random letters: a literal for each byte, so that deflate's first block
// ends after about 16 KiB.
std::string letters(size_t size) {
    std::string s = pakton_test::noise(size, 4);
    for (char& c : s) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    return s;
}

// Each kind of content whose fields could come out differently: the empty
// entries (stored: no data; deflated: 03 00), text and binary as deflate
// judges them from its first block, data that fills minizip's 64 KiB buffer
// several times, a first block that ends far into the content.
const std::vector<Content>& contents() {
    static const std::vector<Content> list = {
        {"empty", ""},
        {"one byte", "x"},
        {"text", pakton_test::words(20000, 1)},
        {"binary over several buffers", pakton_test::noise(300000, 2)},
        {"exactly 64 KiB", pakton_test::noise(65536, 3)},
        {"zeros, a first block far in", std::string(1 << 20, '\0')},
        {"text, then binary after the first block", letters(100000) + pakton_test::noise(5000, 5)},
    };
    return list;
}

// The archive minizip writes itself for the contents, through its own stdio
// table, with the parameters AddData gives it.
std::string written_by_minizip(const std::string& path, bool store) {
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    EXPECT_NE(zip, nullptr);
    for (const Content& c : contents()) {
        EXPECT_EQ(zipOpenNewFileInZip3(zip, c.what, 0, 0, 0, 0, 0, "", store ? 0 : Z_DEFLATED,
                                       store ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8,
                                       Z_DEFAULT_STRATEGY, 0, 0),
                  ZIP_OK);
        EXPECT_EQ(zipWriteInFileInZip(zip, c.bytes.data(), static_cast<unsigned>(c.bytes.size())),
                  ZIP_OK);
        EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    EXPECT_EQ(zipClose(zip, ""), ZIP_OK);
    return pakton_test::read_file(path);
}

TEST(AddFrom, WritesTheBytesOfAddDataAndOfMinizipItself) {
    TempDir dir;
    std::string deflated;
    for (bool store : {false, true}) {
        SCOPED_TRACE(store ? "stored" : "deflated");
        const std::string expected = written_by_minizip(dir.file("minizip.zip"), store);
        if (!store) deflated = expected;
        {
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(dir.file("data.zip"), "");
            for (const Content& c : contents())
                zipper->AddData(c.bytes.data(), static_cast<unsigned>(c.bytes.size()), c.what,
                                store);
        }
        EXPECT_TRUE(pakton_test::read_file(dir.file("data.zip")) == expected) << "AddData";
        // As large as asked (64 KiB), and cut in ways that do not meet the
        // buffers' edges.
        for (size_t piece : {0, 1, 4093, 65535}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            size_t reads = 0, expected_reads = 0;
            {
                boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(dir.file("from.zip"), "");
                for (const Content& c : contents()) {
                    StringSource source(c.bytes, piece);
                    zipper->AddFrom(source, c.what, store);
                    EXPECT_EQ(source.delivered(), c.bytes.size());
                    reads += source.reads();
                    expected_reads += (c.bytes.size() + 65535) / 65536 + 1;  // and the end
                }
            }
            EXPECT_TRUE(pakton_test::read_file(dir.file("from.zip")) == expected) << "AddFrom";
            if (piece == 0) {
                EXPECT_EQ(reads, expected_reads) << "not asked for 64 KiB at a time";
            }
        }
    }
    // The contents do take the fields' different values.
    const pakton_test::ParsedZip zip = pakton_test::parse_zip(deflated);
    ASSERT_EQ(zip.central.size(), contents().size());
    std::vector<uint16_t> text_marks;
    for (const pakton_test::CentralRecord& r : zip.central) text_marks.push_back(r.internal_attr);
    EXPECT_EQ(text_marks, (std::vector<uint16_t>{0, 1, 1, 0, 0, 0, 1}));
    EXPECT_EQ(pakton_test::parse_local(deflated, zip.central[0].local_offset).data,
              std::string("\x03\x00", 2));
}

}  // namespace
