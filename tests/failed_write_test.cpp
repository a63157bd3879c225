// What a writer's archive holds, once finished, after each failure of AddData
// and AddFile, and what the calls after it say: the archive is read back by
// unzip -t, by Python's zipfile and by pakton's reader, and every view is
// compared with what the header tells a caller ("What a failed write
// leaves").
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "entry_sources.hpp"
#include "entry_writes.hpp"
#include "expected_messages.hpp"
#include "pakton.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

namespace {

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::Zipper;
using pakton_test::TempDir;
using pakton_test::thrown_by;

using pakton_test::kCloseEntry;
using pakton_test::kCreateEntry;
using pakton_test::kWriteEntry;
const char* const kReadDisk = pakton_test::kReadDiskError;
const char* const kCloseDisk = pakton_test::kCloseDiskError;

// A small entry's data go out when it is closed, right after its local
// header, with the CRC-32 and the two sizes patched in after them.
const unsigned long kHeaderWrites = pakton_test::kLocalHeaderWrites;

const std::string& small() {
    static const std::string s(100, 's');
    return s;
}
const std::string& large() {  // fills minizip's buffer several times
    static const std::string s = pakton_test::noise(300000, 51);
    return s;
}
// Deflated, 49,182 bytes while it is added and 16,540 more at its close.
const std::string& finishing() {
    static const std::string s = pakton_test::noise(65697, 31);
    return s;
}

// The failing call, made with the fault armed, between the entries "before"
// and "after"; the entry it makes is "failed". Then Finish.
struct Failure {
    const char* what;
    std::function<void(Zipper&, const std::string& disk)> call;
    unsigned op_mask;     // 0: no fault, the call fails by itself
    unsigned long index;  // of the failing call among those of op_mask
    int kind;             // a dorane_FaultKind
    std::string message;  // of the failing call
    std::string after;    // of the call adding "after"
    std::string finish;   // of Finish
    // What the finished archive holds:
    int unzip_status;    // of unzip -t: 0 sound, 1 warnings, 2 damaged data,
                         // 3 or 51 damaged structure, 12 overlapping entries
    std::string python;  // zipfile: each listed entry and how it reads
    std::string reader;  // pakton: before, failed and after, each "ok" or the message
    // When not 0: the disk is full from this many bytes into the failed
    // entry on, during the call.
    unsigned long disk_full_after = 0;
};

// Where the failed entry starts: behind "before", stored, with its name.
const unsigned long kFailedEntryAt = 30 + 6 + 6;

std::ostream& operator<<(std::ostream& os, const Failure& f) { return os << f.what; }

// AddData's content is whole in memory: its local header goes with the
// CRC-32 and the sizes, small data in the same host write, larger data with
// one host write of its own behind it, and nothing is patched.
void add_small(Zipper& z, const std::string&) { z.AddData(small().data(), 100, "failed", true); }
// Too large to go with its header: its data is a host write of its own.
void add_whole(Zipper& z, const std::string&) {
    z.AddData(large().data(), static_cast<unsigned int>(large().size()), "failed", true);
}
// Through AddFrom, whose content goes to the host as minizip writes it, 64
// KiB at a time, and at the close the rest and the patch.
void add_from(Zipper& z, const std::string& content, bool store) {
    pakton_test::StringSource source(content);
    z.AddFrom(source, "failed", store);
}
void add_small_from(Zipper& z, const std::string&) { add_from(z, small(), true); }
void add_large(Zipper& z, const std::string&) { add_from(z, large(), false); }
void add_stored_large(Zipper& z, const std::string&) { add_from(z, large(), true); }
// Its close writes a full 64 KiB buffer while it finishes the Deflate stream,
// and then the rest (FailedWrite.TheFinishingEntryWritesTwoBuffersAtItsClose).
void add_finishing(Zipper& z, const std::string&) { add_from(z, finishing(), false); }
void add_file(Zipper& z, const std::string& disk) { z.AddFile(disk, "failed"); }

// The views of an archive whose failed entry was left out, or read by all.
const char kSoundWithout[] = "before ok";
const char kSoundWith[] = "before ok, failed ok";
const char kSoundAll[] = "before ok, failed ok, after ok";
const std::string kMissing = std::string(pakton_test::kNotFound);
std::string reader_of(const std::string& failed, const std::string& after) {
    return "before ok, failed " + failed + ", after " + after;
}

const unsigned kWrite = DORANE_MASK(DORANE_OP_WRITE);
const unsigned kSeek = DORANE_MASK(DORANE_OP_SEEK);

std::vector<Failure> failures() {
    const std::string refused = pakton_test::kWriterFailed;
    const std::string unfinished = pakton_test::kCannotFinishArchive;
    const std::string not_opened = pakton_test::kCannotOpenEntry;
    const std::string not_read = pakton_test::kReadEntryError;
    const int report = DORANE_FAULT_REPORT;
    return {
        // The entry is not added; the archive is sound.
        {"local header, the disk full inside it", add_small, 0, 0, report, kCreateEntry, refused,
         unfinished, 0, kSoundWithout, reader_of(kMissing, kMissing), 14},
        {"local header, a reported failure", add_small, kWrite, 0, report, kCreateEntry, refused,
         unfinished, 0, kSoundWithout, reader_of(kMissing, kMissing)},
        // Taken short without a report, the local header is sent again field
        // by field: nothing is lost.
        {"local header, taken short", add_small, kWrite, 0, DORANE_FAULT_SHORT, "", "", "", 0,
         kSoundAll, reader_of("ok", "ok")},
        // A refusal before anything is written leaves the writer usable.
        {"name over 65,535 bytes",
         [](Zipper& z, const std::string&) { z.AddData("x", 1, std::string(65536, 'n'), true); }, 0,
         0, report, kCreateEntry, "", "", 0, "before ok, after ok", reader_of(kMissing, "ok")},
        // The entry is listed with data that never reached the disk.
        {"first data of a deflated entry", add_large, kWrite, kHeaderWrites, report, kWriteEntry,
         refused, unfinished, 12, "before ok, failed zlib.error", reader_of(not_read, kMissing)},
        {"later data of a deflated entry", add_large, kWrite, kHeaderWrites + 1, report,
         kWriteEntry, refused, unfinished, 12, "before ok, failed zlib.error",
         reader_of(not_read, kMissing)},
        {"later data of a stored entry", add_stored_large, kWrite, kHeaderWrites + 1, report,
         kWriteEntry, refused, unfinished, 12, "before ok, failed EOFError",
         reader_of(not_read, kMissing)},
        // AddData's data, written straight behind a header that already
        // holds the sizes: the entry is listed, with data that never
        // reached the disk whole.
        {"data of a whole entry, a reported failure", add_whole, kWrite, kHeaderWrites, report,
         kWriteEntry, refused, unfinished, 2, "before ok, failed zipfile.BadZipFile",
         reader_of(not_read, kMissing)},
        {"data of a whole entry, taken short", add_whole, kWrite, kHeaderWrites, DORANE_FAULT_SHORT,
         kWriteEntry, refused, unfinished, 2, "before ok, failed zipfile.BadZipFile",
         reader_of(not_read, kMissing)},
        {"data of a whole entry, the disk full inside it", add_whole, 0, 0, report, kWriteEntry,
         refused, unfinished, 2, "before ok, failed zipfile.BadZipFile",
         reader_of(not_read, kMissing), 60},
        {"data of a whole entry, lost and reported by the next entry", add_whole, kWrite,
         kHeaderWrites, DORANE_FAULT_LATE, "", kCreateEntry, unfinished, 2,
         "before ok, failed zipfile.BadZipFile", reader_of(pakton_test::kCrcError, kMissing)},
        // The data written at the close fail: the entry has no central
        // record, but the end record counts it.
        {"data of a small entry, written at its close", add_small_from, kWrite, kHeaderWrites,
         report, kCloseEntry, refused, unfinished, 3, kSoundWithout, reader_of(kMissing, kMissing)},
        // The last of the Deflate stream, written as the entry is finished
        // (minizip 1.1 forgot a failure there when it deflated itself): the
        // entry is closed at once with what reached the disk.
        {"data written while the Deflate stream is finished", add_finishing, kWrite, kHeaderWrites,
         report, kWriteEntry, refused, unfinished, 12, "before ok, failed zlib.error",
         reader_of(not_read, kMissing)},
        // The local header keeps zeros for the CRC-32 and the sizes: pakton's
        // reader refuses the entry, Python reads it from the central record,
        // and unzip -t passes it, testing the 0 bytes the local header gives.
        {"sizes patched into the local header, a reported failure", add_small_from, kWrite,
         kHeaderWrites + 1, report, kCloseEntry, refused, unfinished, 0, kSoundWith,
         reader_of(not_opened, kMissing)},
        {"sizes patched into the local header, taken short", add_small_from, kWrite,
         kHeaderWrites + 1, DORANE_FAULT_SHORT, "", "", "", 0, kSoundAll, reader_of("ok", "ok")},
        {"seek to the local header", add_small_from, kSeek, 0, report, kCloseEntry, refused,
         unfinished, 0, kSoundWith, reader_of(not_opened, kMissing)},
        // The patch is written; Finish goes on at the file's end.
        {"seek back behind the data", add_small_from, kSeek, 1, report, kCloseEntry, refused,
         unfinished, 0, kSoundWith, reader_of("ok", kMissing)},
        // A host that reports late: the bytes of a write that returned are
        // lost, and a later call reports it.
        {"sizes patched into the local header, lost and reported by the next entry", add_small_from,
         kWrite, kHeaderWrites + 1, DORANE_FAULT_LATE, "", kCreateEntry, unfinished, 0, kSoundWith,
         reader_of(not_opened, kMissing)},
        {"data of a small entry, lost and reported by its patch", add_small_from, kWrite,
         kHeaderWrites, DORANE_FAULT_LATE, kCloseEntry, refused, unfinished, 0,
         "before ok, failed zipfile.BadZipFile", reader_of(not_opened, kMissing)},
        {"data of a small entry, lost and reported at the close", add_small_from, kWrite,
         kHeaderWrites, DORANE_FAULT_AT_CLOSE, "", "", unfinished, 2,
         "before ok, failed zipfile.BadZipFile, after ok", reader_of(pakton_test::kCrcError, "ok")},
        // AddFile's own failures come before anything reaches the archive,
        // or after the entry was added whole: the writer stays usable.
        {"AddFile: reading the disk file", add_file, DORANE_MASK(DORANE_OP_READ), 0, report,
         kReadDisk, "", "", 0, "before ok, after ok", reader_of(kMissing, "ok")},
        {"AddFile: closing the disk file", add_file, DORANE_MASK(DORANE_OP_CLOSE), 0, report,
         kCloseDisk, "", "", 0, kSoundAll, reader_of("ok", "ok")},
    };
}

const char kPythonView[] =
    "import sys, zipfile\n"
    "try:\n"
    "    z = zipfile.ZipFile(sys.argv[1])\n"
    "except Exception as e:\n"
    "    print('refused: ' + type(e).__name__)\n"
    "    sys.exit()\n"
    "views = []\n"
    "for i in z.infolist():\n"
    "    try:\n"
    "        z.read(i)\n"
    "        views.append(i.filename + ' ok')\n"
    "    except Exception as e:\n"
    "        kind = type(e)\n"
    "        named = kind.__name__ if kind.__module__ == 'builtins' else kind.__module__ + '.' + kind.__name__\n"
    "        views.append(i.filename + ' ' + named)\n"
    "print(', '.join(views))\n";

std::string reader_view(const std::string& path) {
    boost::shared_ptr<Unzipper> reader;
    const std::string refused = thrown_by([&] { reader = Unzipper::OpenFile(path, ""); });
    if (!reader) return "refused: " + refused;
    std::string view;
    for (const char* name : {"before", "failed", "after"}) {
        std::string buffer(large().size() + 1, '\0');
        const std::string error = thrown_by([&] {
            reader->ExtractData(name, &buffer[0], static_cast<unsigned>(buffer.size()));
        });
        view += std::string(view.empty() ? "" : ", ") + name + " " + (error.empty() ? "ok" : error);
    }
    return view;
}

class FailedWrite : public ::testing::TestWithParam<Failure> {};

TEST_P(FailedWrite, FinishedArchiveHoldsWhatTheHeaderSays) {
    const Failure& f = GetParam();
    TempDir dir;
    const std::string path = dir.file("a.zip");
    const std::string disk = dir.file("disk.bin");
    pakton_test::write_file(disk, large());
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        zipper->AddData("before", 6, "before", true);
        std::string message, after;
        {
            const bool header_fails = f.disk_full_after != 0 ||
                                      (f.message == kCreateEntry && f.op_mask != 0) ||
                                      f.after == kCreateEntry;
            pakton_test::HeaderFailureLeak leak(header_fails);
            pakton_test::HostCalls calls;
            if (f.op_mask != 0) dorane_InjectFault(f.op_mask, f.index, f.kind);
            if (f.disk_full_after != 0)
                dorane_SetPositionLimit(static_cast<uint32_t>(kFailedEntryAt + f.disk_full_after));
            message = thrown_by([&] { f.call(*zipper, disk); });
            dorane_SetPositionLimit(0);
            if (f.op_mask != 0) {
                EXPECT_TRUE(dorane_FaultFired());
            }
            after = thrown_by([&] { zipper->AddData("after", 5, "after", false); });
        }
        EXPECT_EQ(message, f.message);
        EXPECT_EQ(after, f.after);
        EXPECT_EQ(thrown_by([&] { zipper->Finish(); }), f.finish);
    }
    pakton_test::expect_host_clean();

    EXPECT_EQ(reader_view(path), f.reader);
    if (pakton_test::have_tool("unzip")) {
        EXPECT_EQ(pakton_test::run("unzip -tq " + pakton_test::shell_quote(path) +
                                   " >/dev/null 2>&1"),
                  f.unzip_status);
    }
    if (pakton_test::have_tool("python3")) {
        pakton_test::write_file(dir.file("view.py"), kPythonView);
        EXPECT_EQ(pakton_test::run_output("python3 " +
                                          pakton_test::shell_quote(dir.file("view.py")) + " " +
                                          pakton_test::shell_quote(path)),
                  f.python + "\n");
    }
}

// The fixture of the row "data written while the close finishes the Deflate
// stream": its close writes two buffers, the first a full 64 KiB.
TEST(FailedWrite, TheFinishingEntryWritesTwoBuffersAtItsClose) {
    TempDir dir;
    boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(dir.file("a.zip"), "");
    zipper->AddData("before", 6, "before", true);
    pakton_test::HostCalls calls;
    add_finishing(*zipper, "");
    // The local header, two buffers, the patch.
    EXPECT_EQ(calls.of(DORANE_OP_WRITE), kHeaderWrites + 2 + 1);
}

INSTANTIATE_TEST_SUITE_P(Table, FailedWrite, ::testing::ValuesIn(failures()),
                         [](const ::testing::TestParamInfo<Failure>& param) {
                             std::string name;
                             for (const char* c = param.param.what; *c; ++c)
                                 name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
