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

// ---------------------------------------------------------------------------
// A source that fails part way.

// What a source throws, made once so that the one caught can be compared
// with it: rethrow_exception throws this very object.
struct SourceFailure : std::runtime_error {
    SourceFailure() : std::runtime_error("the source failed") {}
};

// Hands out content in pieces, and at its read number `at` throws.
class ThrowingSource : public EntrySource {
public:
    ThrowingSource(const std::string& content, size_t piece, size_t at, std::exception_ptr thrown)
        : source_(content, piece), at_(at), thrown_(thrown) {}
    unsigned int Read(char* buffer, unsigned int capacity) override {
        if (reads_++ == at_) std::rethrow_exception(thrown_);
        return source_.Read(buffer, capacity);
    }
    size_t delivered() const { return source_.delivered(); }

private:
    StringSource source_;
    size_t at_;
    size_t reads_ = 0;
    std::exception_ptr thrown_;
};

const void* address_of(std::exception_ptr p) {
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return &e;
    }
}

const size_t kNever = static_cast<size_t>(-1);

struct Failing {
    const char* what;
    std::string content;
    size_t piece;  // 0: as large as asked
    bool store;
    // From which read on a failure finds the entry started: a stored one
    // with its first byte, a deflated one once deflate ended its first block.
    size_t started_from;
    std::exception_ptr thrown;
};

TEST(AddFrom, SourceThatThrowsAtEveryPiece) {
    const std::exception_ptr failure = std::make_exception_ptr(SourceFailure());
    const std::exception_ptr zip_failure =
        std::make_exception_ptr(ZipException("the caller's own ZipException"));
    const std::vector<Failing> table = {
        {"binary, deflated", pakton_test::noise(200000, 7), 0, false, 1, failure},
        {"binary, stored", pakton_test::noise(200000, 7), 0, true, 1, zip_failure},
        {"small text, deflated: nothing reaches the archive", pakton_test::words(3000, 8), 700,
         false, kNever, failure},
        {"small text, stored", pakton_test::words(3000, 8), 700, true, 1, failure},
        {"zeros, deflated: the first block lies past them", std::string(1 << 20, '\0'), 0, false,
         kNever, zip_failure},
        {"empty", "", 0, true, kNever, failure},
    };
    TempDir dir;
    const std::string path = dir.file("a.zip");
    for (const Failing& f : table) {
        SCOPED_TRACE(f.what);
        // Every read of a clean run, the last one being the end's.
        const size_t reads = f.content.empty() ? 1
                             : f.piece == 0    ? (f.content.size() + 65535) / 65536 + 1
                                               : (f.content.size() + f.piece - 1) / f.piece + 1;
        for (size_t at = 0; at < reads; ++at) {
            SCOPED_TRACE("throwing at read " + std::to_string(at));
            ThrowingSource source(f.content, f.piece, at, f.thrown);
            {
                boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
                zipper->AddData("before", 6, "before", true);
                const void* caught = nullptr;
                try {
                    zipper->AddFrom(source, "failed", f.store);
                } catch (const std::exception& e) {
                    caught = &e;
                }
                EXPECT_EQ(caught, address_of(f.thrown)) << "not the source's exception";
                EXPECT_EQ(pakton_test::host_state(), pakton_test::kOnlyTheArchive);
                zipper->AddData("after", 5, "after", false);  // the writer goes on
            }
            pakton_test::expect_host_clean();

            const std::string bytes = pakton_test::read_file(path);
            const pakton_test::ParsedZip zip = pakton_test::parse_zip(bytes);
            const bool started = at >= f.started_from;
            const std::vector<std::string> names =
                started ? std::vector<std::string>{"before", "failed", "after"}
                        : std::vector<std::string>{"before", "after"};
            EXPECT_EQ(pakton_test::central_names(zip), names);
            boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
            EXPECT_EQ(pakton_test::extract(*reader, "before", 7), "before");
            EXPECT_EQ(pakton_test::extract(*reader, "after", 6), "after");
            if (!started) continue;
            // What was read so far, under a CRC-32 that is not its own.
            const std::string prefix = f.content.substr(0, source.delivered());
            const pakton_test::CentralRecord& failed = zip.central[1];
            EXPECT_EQ(failed.usize, prefix.size());
            EXPECT_EQ(failed.crc, ~pakton_test::crc32_of(prefix));
            EXPECT_EQ(pakton_test::parse_local(bytes, failed.local_offset).data,
                      f.store ? prefix : pakton_test::raw_deflate(prefix));
            EXPECT_EQ(pakton_test::extract_data(*reader, "failed", f.content.size() + 1).message,
                      pakton_test::kCrcError);
            reader.reset();
            EXPECT_EQ(pakton_test::peer_verdicts(path, "failed"), pakton_test::peers_all(false));
            EXPECT_EQ(pakton_test::peer_verdicts(path, "after"), pakton_test::peers_all(true));
        }
    }
}

// A source that says it gave more than it was asked for is not trusted
// with the bytes past the buffer.
TEST(AddFrom, SourceThatClaimsMoreThanItWasAskedFor) {
    struct Boastful : EntrySource {
        unsigned int Read(char* buffer, unsigned int capacity) override {
            buffer[0] = 'b';
            return capacity + 1;
        }
    } source;
    TempDir dir;
    const std::string path = dir.file("a.zip");
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        for (bool store : {false, true}) {
            EXPECT_EQ(thrown_by([&] { zipper->AddFrom(source, "boast", store); }),
                      pakton_test::kWriteEntry);
        }
        zipper->AddData("after", 5, "after", true);
    }
    EXPECT_EQ(pakton_test::central_names(pakton_test::parse_zip(pakton_test::read_file(path))),
              std::vector<std::string>{"after"});
}

}  // namespace
