// What a writer's archive holds, once finished, after each failure of AddData
// and AddFile: the archive is read back by unzip -t, by Python's zipfile and
// by pakton's reader, and every view is compared with what the header and the
// README promise a caller.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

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

// The failing call, made with the fault armed, between the entries "before"
// and "after"; the entry it makes is "failed".
struct Failure {
    const char* what;
    std::function<void(Zipper&, const std::string& disk)> call;
    unsigned op_mask;     // 0: no fault, the call fails by itself
    unsigned long index;  // of the failing call among those of op_mask
    std::string message;
    // What the finished archive holds:
    int unzip_status;    // of unzip -t: 0 sound, 2 damaged data, 3 or 51 damaged
                         // structure, 12 overlapping entries
    std::string python;  // zipfile: each listed entry and how it reads
    std::string reader;  // pakton: before, failed and after, each "ok" or the message
    // When not 0: the disk is full from this many bytes into the failed
    // entry on, during the call.
    unsigned long disk_full_after = 0;
};

// Where the failed entry starts: behind "before", stored, with its name.
const unsigned long kFailedEntryAt = 30 + 6 + 6;

std::ostream& operator<<(std::ostream& os, const Failure& f) { return os << f.what; }

void add_small(Zipper& z, const std::string&) { z.AddData(small().data(), 100, "failed", true); }
void add_large(Zipper& z, const std::string&) {
    z.AddData(large().data(), static_cast<unsigned>(large().size()), "failed", false);
}
void add_file(Zipper& z, const std::string& disk) { z.AddFile(disk, "failed"); }

// The views of an archive whose failed entry was left out, or read by all.
const char kSoundWithout[] = "before ok, after ok";
const char kSoundWith[] = "before ok, failed ok, after ok";
const std::string kReaderWithout = std::string("before ok, failed ") + pakton_test::kNotFound +
                                   ", after ok";
const std::string kNotOpened = std::string("before ok, failed ") + pakton_test::kCannotOpenEntry +
                               ", after ok";
const std::string kNotRead = std::string("before ok, failed ") + pakton_test::kReadEntryError +
                             ", after ok";

std::vector<Failure> failures() {
    const unsigned write = DORANE_MASK(DORANE_OP_WRITE);
    const unsigned seek = DORANE_MASK(DORANE_OP_SEEK);
    return {
        // The entry is not added; the archive is sound.
        {"local header, the disk full inside it", add_small, 0, 0, kCreateEntry, 0, kSoundWithout,
         kReaderWithout, 14},
        // The writer collects the local header's fields into one host write
        // and sends them again one by one when that fails: a failure that
        // does not repeat costs nothing.
        {"local header, a failure that does not repeat", add_small, write, 0, "", 0, kSoundWith,
         kSoundWith},
        {"name over 65,535 bytes",
         [](Zipper& z, const std::string&) { z.AddData("x", 1, std::string(65536, 'n'), true); }, 0,
         0, kCreateEntry, 0, kSoundWithout, kReaderWithout},
        // The entry is closed at once, listed with data that never reached
        // the disk: unzip rejects the archive (the sizes recorded count the
        // lost data, so the next entry overlaps it), the entry cannot be
        // read, its neighbours can.
        {"first data of a deflated entry", add_large, write, kHeaderWrites, kWriteEntry, 12,
         "before ok, failed zlib.error, after ok", kNotRead},
        {"later data of a deflated entry", add_large, write, kHeaderWrites + 1, kWriteEntry, 12,
         "before ok, failed zlib.error, after ok", kNotRead},
        {"later data of a stored entry",
         [](Zipper& z, const std::string&) {
             z.AddData(large().data(), static_cast<unsigned>(large().size()), "failed", true);
         },
         write, kHeaderWrites + 1, kWriteEntry, 12, "before ok, failed EOFError, after ok",
         kNotRead},
        // The data written at the close fail: the entry has no central record,
        // but the end record counts it.
        {"data of a small entry, written at its close", add_small, write, kHeaderWrites,
         kCloseEntry, 3, kSoundWithout, kReaderWithout},
        // The patch is one host write, sent again piece by piece when it
        // fails.
        {"sizes patched into the local header, a failure that does not repeat", add_small, write,
         kHeaderWrites + 1, "", 0, kSoundWith, kSoundWith},
        // The local header keeps zeros for the CRC-32 and the sizes: pakton's
        // reader refuses the entry, which unzip and Python read from the
        // central record.
        {"seek to the local header", add_small, seek, 0, kCloseEntry, 0, kSoundWith, kNotOpened},
        // The position behind the data is lost: the next entry is written
        // over the failed one's header.
        {"seek back behind the data", add_small, seek, 1, kCloseEntry, 51,
         "before ok, failed zipfile.BadZipFile, after ok", kNotOpened},
        // AddFile's own failures come before anything reaches the archive,
        // or after the entry was added whole.
        {"AddFile: reading the disk file", add_file, DORANE_MASK(DORANE_OP_READ), 0, kReadDisk, 0,
         kSoundWithout, kReaderWithout},
        {"AddFile: closing the disk file", add_file, DORANE_MASK(DORANE_OP_CLOSE), 0, kCloseDisk, 0,
         kSoundWith, kSoundWith},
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
        std::string message;
        {
            pakton_test::HeaderFailureLeak leak(f.message == kCreateEntry &&
                                                (f.op_mask != 0 || f.disk_full_after != 0));
            pakton_test::HostCalls calls;
            if (f.op_mask != 0) dorane_InjectFault(f.op_mask, f.index, DORANE_FAULT_REPORT);
            if (f.disk_full_after != 0)
                dorane_SetPositionLimit(static_cast<uint32_t>(kFailedEntryAt + f.disk_full_after));
            message = thrown_by([&] { f.call(*zipper, disk); });
            dorane_SetPositionLimit(0);
            if (f.op_mask != 0) {
                EXPECT_TRUE(dorane_FaultFired());
            }
        }
        EXPECT_EQ(message, f.message);
        zipper->AddData("after", 5, "after", false);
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

INSTANTIATE_TEST_SUITE_P(Table, FailedWrite, ::testing::ValuesIn(failures()),
                         [](const ::testing::TestParamInfo<Failure>& param) {
                             std::string name;
                             for (const char* c = param.param.what; *c; ++c)
                                 name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
