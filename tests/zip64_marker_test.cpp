// Entries at the edge of the 32-bit sizes. minizip writes a size of
// 0xFFFFFFFF as the Zip64 marker (the central record says 0xFFFFFFFF with a
// Zip64 extra field, the local header keeps 0/0), which readers then refuse:
// AddData refuses that size before anything is written, while one byte less
// is an ordinary entry, and AddFrom stops before its content reaches it.
// The data is a private mapping of /dev/zero that is never written, so 4 GiB
// of it cost no memory; 64-bit Linux only.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <zlib.h>

#if defined(__linux__)
#  include <fcntl.h>
#  include <sys/mman.h>
#  include <unistd.h>
#endif

#include <string>
#include <vector>

#include "expected_messages.hpp"
#include "extraction.hpp"
#include "pakton.hpp"
#include "test_support.hpp"
#include "zip_reader.hpp"

namespace {

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::Zipper;
using pakton_test::TempDir;
using pakton_test::thrown_by;

const unsigned int kMarker = 0xFFFFFFFFu;

// size bytes of zeros that take no memory while only read; data() is null
// where there is no such mapping (32 bits, Windows).
class Zeros {
public:
    explicit Zeros(uint64_t size) : data_(0), size_(size) {
#if defined(__linux__)
        if (sizeof(void*) < 8) return;
        const int fd = open("/dev/zero", O_RDONLY);
        if (fd < 0) return;
        void* p = mmap(0, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE | MAP_NORESERVE, fd, 0);
        close(fd);
        if (p != MAP_FAILED) data_ = static_cast<const char*>(p);
#endif
    }
    ~Zeros() {
#if defined(__linux__)
        if (data_ != 0) munmap(const_cast<char*>(data_), static_cast<size_t>(size_));
#endif
    }
    Zeros(const Zeros&) = delete;
    Zeros& operator=(const Zeros&) = delete;
    const char* data() const { return data_; }

private:
    const char* data_;
    uint64_t size_;
};

// Refused stored and deflated alike, before any host call; the archive is
// finished sound with the entry after it.
TEST(Zip64Marker, AnEntryOfTheMarkersSizeIsRefusedBeforeAnythingIsWritten) {
    Zeros zeros(kMarker);
    if (zeros.data() == 0) GTEST_SKIP() << "no 4 GiB mapping here";
    TempDir dir;
    const std::string path = dir.file("marker.zip");
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        for (bool store : {false, true}) {
            SCOPED_TRACE(store ? "stored" : "deflated");
            pakton_test::HostCalls calls;
            EXPECT_EQ(thrown_by([&] { zipper->AddData(zeros.data(), kMarker, "marker", store); }),
                      pakton_test::kCreateEntry);
            EXPECT_EQ(calls.total(), 0u);
        }
        zipper->AddData("after", 5, "after", false);
    }
    pakton_test::expect_host_clean();
    const pakton_test::ParsedZip zip = pakton_test::parse_zip(pakton_test::read_file(path));
    EXPECT_EQ(pakton_test::central_names(zip), std::vector<std::string>{"after"});
    EXPECT_EQ(zip.central.at(0).local_offset, 0u);
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    EXPECT_EQ(pakton_test::extract(*reader, "after", 6), "after");
}

// One byte less has plain 32-bit sizes in both headers and reads back with
// its CRC-32 checked. Deflating and inflating 4 GiB takes about 40 s: the
// CTest case carries the label large and sets PAKTON_TEST_LARGE.
TEST(Zip64MarkerLarge, TheLargestEntryIsWrittenWithPlainSizesAndReadsBack) {
    const char* wanted = getenv("PAKTON_TEST_LARGE");
    if (wanted == 0 || std::string(wanted) != "1") GTEST_SKIP() << "PAKTON_TEST_LARGE=1 runs it";
    const unsigned int largest = kMarker - 1;
    Zeros zeros(largest);
    if (zeros.data() == 0) GTEST_SKIP() << "no 4 GiB mapping here";
    TempDir dir;
    const std::string path = dir.file("largest.zip");
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        EXPECT_EQ(thrown_by([&] { zipper->AddData(zeros.data(), largest, "largest", false); }), "");
    }
    pakton_test::expect_host_clean();
    const std::string bytes = pakton_test::read_file(path);
    const pakton_test::ParsedZip zip = pakton_test::parse_zip(bytes);
    ASSERT_EQ(zip.central.size(), 1u);
    const pakton_test::CentralRecord& c = zip.central[0];
    EXPECT_EQ(c.usize, largest);
    EXPECT_EQ(c.extra_len, 0);
    EXPECT_EQ(c.version_needed, 20);
    const pakton_test::LocalHeader l = pakton_test::parse_local(bytes, c.local_offset);
    EXPECT_EQ(l.usize, largest);
    EXPECT_EQ(l.csize, c.csize);
    EXPECT_EQ(l.crc, c.crc);
    EXPECT_EQ(l.extra_len, 0);
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    EXPECT_EQ(thrown_by([&] { reader->ExtractFile("largest", "/dev/null"); }), "");
}

// AddFrom learns the size as the pieces pass: the piece that would bring it
// to the marker's size is refused, and the entry is kept with the content
// before it under a CRC-32 that cannot match. Deflating 4 GiB of zeros takes
// about 10 s.
TEST(Zip64MarkerLarge, AddFromStopsBeforeTheMarkersSize) {
    const char* wanted = getenv("PAKTON_TEST_LARGE");
    if (wanted == 0 || std::string(wanted) != "1") GTEST_SKIP() << "PAKTON_TEST_LARGE=1 runs it";
    struct ZeroSource : qarv::pakton_ns::EntrySource {
        uint64_t left = kMarker;
        unsigned int Read(char* buffer, unsigned int capacity) override {
            const unsigned int n = left < capacity ? static_cast<unsigned int>(left) : capacity;
            memset(buffer, 0, n);
            left -= n;
            return n;
        }
    } source;
    TempDir dir;
    const std::string path = dir.file("marker.zip");
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        EXPECT_EQ(thrown_by([&] { zipper->AddFrom(source, "marker", false); }),
                  pakton_test::kWriteEntry);
        zipper->AddData("after", 5, "after", false);
    }
    pakton_test::expect_host_clean();
    const pakton_test::ParsedZip zip = pakton_test::parse_zip(pakton_test::read_file(path));
    ASSERT_EQ(pakton_test::central_names(zip), (std::vector<std::string>{"marker", "after"}));
    const uint32_t kept = 0xFFFF0000u;  // 65,535 pieces of 64 KiB; the next is refused
    EXPECT_EQ(zip.central[0].usize, kept);
    const std::string piece(1 << 16, '\0');
    uLong crc = crc32(0, Z_NULL, 0);
    for (uint32_t i = 0; i < kept >> 16; ++i)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), 1 << 16);
    EXPECT_EQ(zip.central[0].crc, ~crc & 0xFFFFFFFFu);
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    EXPECT_EQ(pakton_test::extract(*reader, "after", 6), "after");
}

}  // namespace
