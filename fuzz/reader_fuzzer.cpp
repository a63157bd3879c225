// Fuzz target for the reader. The input is the archive file itself. The names
// extracted are those of the central-directory records found in the input
// (up to four), one of them with its letters' case flipped, and one name that
// is in no archive. Each is extracted into a buffer sized from the recorded
// size, into a smaller buffer sized from the record's time field (a field the
// reader never checks, so the fuzzer can move it freely), and into a file.
//
// Checks: only the fixed messages come out; a success that delivered the
// whole entry carries the recorded size and CRC-32 (unless the record holds
// the Zip64 placeholder, for which minizip skips the check); bytes behind the
// delivered ones stay untouched; a smaller buffer gets a prefix of the full
// content; a file extraction writes what the buffer extraction returned; a
// name found through case folding gives the same outcome; EntrySize finds
// what the extraction finds and gives the recorded size; EntryNames gives
// minizip's own walk or "Error while reading file from archive.", and Entries
// the same records; ExtractTo gives what ExtractData into EntrySize bytes
// gives; no request makes more host calls than a few for every KiB of the
// input; and nothing stays open afterwards: host handles, host reports, file
// descriptors.
#include <minizip/unzip.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "expected_messages.hpp"
#include "extraction.hpp"
#include "fuzz_support.hpp"
#include "pakton.hpp"
#include "zip_builder.hpp"
#include "zip_reader.hpp"

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;

namespace {

const size_t kMaxNames = 4;
// Buffers are capped: a record may claim 4 GiB.
const uint32_t kMaxCapacity = 256u << 10;
using pakton_test::Outcome;
using pakton_test::kZip64Placeholder;
using pakton_test::zip_u16;

// The most host calls one request may make: a few for every KiB of the
// input (the reader refills its windows a few KiB or 64 KiB at a time), and
// never one per byte of a length field that lies. Set for each input.
unsigned long g_call_budget = 0;

unsigned long host_calls() {
    dorane_Counters counters;
    dorane_GetCounters(&counters);
    unsigned long sum = 0;
    for (int op = 0; op < DORANE_OP_COUNT; ++op) sum += counters.calls[op];
    return sum;
}

// Ends the run when the request made in its scope (also one that threw)
// went over the budget.
class CallBudget {
public:
    explicit CallBudget(const char* request) : request_(request), start_(host_calls()) {}
    ~CallBudget() {
        const unsigned long made = host_calls() - start_;
        if (made > g_call_budget)
            pakton_fuzz::fail(std::string(request_) + " made " + std::to_string(made) +
                              " host calls, more than " + std::to_string(g_call_budget));
    }
    CallBudget(const CallBudget&) = delete;
    CallBudget& operator=(const CallBudget&) = delete;

private:
    const char* request_;
    unsigned long start_;
};

struct Request {
    std::string name;
    uint32_t small_capacity;  // from the record's time field
};

// Names of the central-directory records that a scan for their signature
// finds; a record cut off by the end of the input gives what is there.
std::vector<Request> requests_in(const std::string& input) {
    std::vector<Request> found;
    for (size_t at = 0; at + 46 <= input.size() && found.size() < kMaxNames; ++at) {
        if (input.compare(at, 4, "PK\x01\x02", 4) != 0) continue;
        const size_t name = at + pakton_test::kCentralRecordSize;
        const size_t length = std::min<size_t>(zip_u16(input, at + 28), input.size() - name);
        found.push_back({input.substr(name, length), zip_u16(input, at + 12)});
    }
    return found;
}

std::string flip_case(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
    return out;
}

// What minizip itself, on its stdio functions, records for the entry
// that a lookup of `name` finds.
struct Recorded {
    bool found = false;
    uint32_t crc = 0;
    uint32_t size = 0;
};

// minizip's own stdio functions, with the error callback answering as the
// library's reader does: nonzero after a read that came back short. stdio's
// own answer is 0 at the end of the file, and minizip then reads a record
// that runs past the end as if the missing bytes had been read.
class StdioMinizip {
public:
    explicit StdioMinizip(const std::string& archive) {
        fill_fopen64_filefunc(&stdio_);
        zlib_filefunc64_def table = stdio_;
        table.zopen64_file = open;
        table.zread_file = read;
        table.zerror_file = error;
        table.opaque = this;
        handle_ = unzOpen2_64(archive.c_str(), &table);
    }
    ~StdioMinizip() {
        if (handle_ != nullptr) unzClose(handle_);
    }
    StdioMinizip(const StdioMinizip&) = delete;
    StdioMinizip& operator=(const StdioMinizip&) = delete;
    unzFile handle() const { return handle_; }

private:
    static StdioMinizip* self(voidpf opaque) { return static_cast<StdioMinizip*>(opaque); }
    static voidpf ZCALLBACK open(voidpf opaque, const void* name, int mode) {
        StdioMinizip* s = self(opaque);
        s->short_read_ = false;
        return s->stdio_.zopen64_file(s->stdio_.opaque, name, mode);
    }
    static uLong ZCALLBACK read(voidpf opaque, voidpf stream, void* buf, uLong size) {
        StdioMinizip* s = self(opaque);
        const uLong got = s->stdio_.zread_file(s->stdio_.opaque, stream, buf, size);
        s->short_read_ = got != size;
        return got;
    }
    static int ZCALLBACK error(voidpf opaque, voidpf stream) {
        StdioMinizip* s = self(opaque);
        return s->short_read_ || s->stdio_.zerror_file(s->stdio_.opaque, stream) != 0;
    }

    zlib_filefunc64_def stdio_;
    unzFile handle_ = nullptr;
    bool short_read_ = false;
};

// minizip on its own stdio functions, on a handle of its own for each name,
// walked as unzLocateFile walks with case value 2 but comparing names of
// every length whole (unzLocateFile refuses 256 bytes or more): the first
// record whose name up to its first NUL folds alike.
Recorded recorded_for(const std::string& archive, const std::string& name) {
    Recorded r;
    const StdioMinizip minizip(archive);
    unzFile handle = minizip.handle();
    if (handle == nullptr) return r;
    const std::string wanted = pakton_fuzz::fold(name.c_str());
    std::vector<char> stored(65536);
    int err = unzGoToFirstFile(handle);
    while (err == UNZ_OK) {
        unz_file_info info;
        if (unzGetCurrentFileInfo(handle, &info, stored.data(), 65536, nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            break;
        if (pakton_fuzz::fold(stored.data()) == wanted) {
            r.found = true;
            r.crc = static_cast<uint32_t>(info.crc);
            r.size = static_cast<uint32_t>(info.uncompressed_size);
            break;
        }
        err = unzGoToNextFile(handle);
    }
    return r;
}

// ExtractData through the tests' helper, which also turns a count past the
// capacity and a byte written behind those returned into a failure; any
// message but the fixed ones ends the run.
Outcome extract_data(Unzipper& reader, const std::string& name, uint32_t capacity) {
    const CallBudget budget("ExtractData");
    Outcome out = pakton_test::extract_data(reader, name, capacity);
    if (!out.ok)
        pakton_fuzz::check_message(out.message, pakton_test::extract_data_messages(),
                                   "ExtractData");
    return out;
}

// Every stored name as minizip walks the directory on its own stdio
// functions; false when a record cannot be read (or the archive not opened).
bool names_by_minizip(const std::string& archive, std::vector<std::string>* names) {
    const StdioMinizip minizip(archive);
    unzFile handle = minizip.handle();
    if (handle == nullptr) return false;
    std::vector<char> name(65536);
    int err = unzGoToFirstFile(handle);
    while (err == UNZ_OK) {
        unz_file_info info;
        err = unzGetCurrentFileInfo(handle, &info, name.data(), 65536, nullptr, 0, nullptr, 0);
        if (err != UNZ_OK) break;
        names->push_back(name.data());
        err = unzGoToNextFile(handle);
    }
    return err == UNZ_END_OF_LIST_OF_FILE;
}

// Whether a record minizip walks to on its own stdio functions holds the
// Zip64 placeholder as a size: Entries then reads that record's Zip64 field
// as EntrySize does, which EntryNames never reads.
bool placeholder_by_minizip(const std::string& archive) {
    const StdioMinizip minizip(archive);
    unzFile handle = minizip.handle();
    if (handle == nullptr) return false;
    for (int err = unzGoToFirstFile(handle); err == UNZ_OK; err = unzGoToNextFile(handle)) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        if (info.uncompressed_size >= 0xFFFFFFFFu || info.compressed_size >= 0xFFFFFFFFu)
            return true;
    }
    return false;
}

// Whether minizip on its own stdio functions reads an end record that
// counts 0xFFFF entries.
bool end_counts_at_least_65535(const std::string& archive) {
    const StdioMinizip minizip(archive);
    unz_global_info64 info;
    return minizip.handle() != nullptr && unzGetGlobalInfo64(minizip.handle(), &info) == UNZ_OK &&
           info.number_entry == 0xFFFF;
}

void check_listing(Unzipper& reader, const std::string& archive) {
    std::vector<std::string> names;
    std::string message;
    try {
        const CallBudget budget("EntryNames");
        names = reader.EntryNames();
    } catch (const ZipException& e) {
        message = e.what();
        pakton_fuzz::check_message(message, {pakton_test::kReadEntryError}, "EntryNames");
    }
    // Entries walks as EntryNames does: the same records, or the same
    // failure.
    std::vector<qarv::pakton_ns::EntryInfo> entries;
    std::string entries_message;
    try {
        const CallBudget budget("Entries");
        entries = reader.Entries();
    } catch (const ZipException& e) {
        entries_message = e.what();
    }
    // Entries fails alone only where a Zip64 field it must read cannot be.
    const bool zip64_unreadable = message.empty() &&
                                  entries_message == pakton_test::kReadEntryError &&
                                  placeholder_by_minizip(archive);
    pakton_fuzz::check(entries_message == message || zip64_unreadable,
                       "Entries and EntryNames fail apart");
    pakton_fuzz::check(zip64_unreadable || entries.size() == names.size(),
                       "Entries and EntryNames count apart");
    for (size_t i = 0; i < entries.size() && i < names.size(); ++i)
        pakton_fuzz::check(entries[i].name.substr(0, entries[i].name.find('\0')) == names[i],
                           "Entries and EntryNames name a record apart");
    std::vector<std::string> expected;
    if (names_by_minizip(archive, &expected)) {
        pakton_fuzz::check(message.empty() && names == expected,
                           "EntryNames disagrees with minizip's own walk");
    } else if (message.empty() && end_counts_at_least_65535(archive)) {
        // An end record of 0xFFFF entries says "65,535 or more": minizip
        // walks on past the directory's last record into the end record,
        // the reader ends where the directory does, with the records both
        // read.
        pakton_fuzz::check(names == expected, "EntryNames disagrees with minizip's own walk");
    } else if (message.empty()) {
        // minizip on stdio opens no archive without entries.
        pakton_fuzz::check(names.empty(), "EntryNames listed what minizip cannot walk");
    }
}

void check_name(Unzipper& reader, const std::string& archive, const std::string& output,
                const Request& request) {
    const Recorded recorded = recorded_for(archive, request.name);
    std::string size_message;
    uint32_t size = 0;
    try {
        const CallBudget budget("EntrySize");
        size = reader.EntrySize(request.name);
    } catch (const ZipException& e) {
        size_message = e.what();
        pakton_fuzz::check_message(size_message,
                                   {pakton_test::kNotFound, pakton_test::kReadEntryError},
                                   "EntrySize");
    }
    pakton_fuzz::check((size_message == pakton_test::kNotFound) == !recorded.found,
                       "EntrySize's lookup disagrees with minizip's own on its stdio functions");
    if (size_message.empty() && recorded.size != kZip64Placeholder)
        pakton_fuzz::check(size == recorded.size, "EntrySize is not the recorded size");
    const uint32_t full = std::min(recorded.size, kMaxCapacity) + 1;
    const Outcome whole = extract_data(reader, request.name, full);
    // The host file service and minizip's own stdio functions must see the
    // same archive.
    pakton_fuzz::check((!whole.ok && whole.message == pakton_test::kNotFound) == !recorded.found,
                       "the lookup disagrees with minizip's own on its stdio functions");
    if (whole.ok && whole.bytes.size() < full && recorded.found &&
        recorded.size != kZip64Placeholder) {
        pakton_fuzz::check(whole.bytes.size() == recorded.size,
                           "a whole entry came out with a size other than the recorded one");
        const uint32_t crc =
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(whole.bytes.data()),
                                        static_cast<uInt>(whole.bytes.size())));
        pakton_fuzz::check(crc == recorded.crc, "a whole entry came out with a wrong CRC-32");
    }
    pakton_fuzz::check(extract_data(reader, request.name, full) == whole,
                       "a second extraction of the same name gave another outcome");
    // Into a sink, as into a buffer of EntrySize bytes.
    if (size_message.empty() && size < kMaxCapacity) {
        const Outcome sized = extract_data(reader, request.name, size);
        const CallBudget budget("ExtractTo");
        pakton_fuzz::check(pakton_test::same_as_sized(pakton_test::extract_to(reader, request.name),
                                                      sized),
                           "ExtractTo gave another outcome than ExtractData into EntrySize bytes");
    }

    const uint32_t small = request.small_capacity % full;
    const Outcome part = extract_data(reader, request.name, small);
    if (part.ok && whole.ok) {
        const size_t expected = std::min<size_t>(small, whole.bytes.size());
        pakton_fuzz::check(part.bytes == whole.bytes.substr(0, expected),
                           "a smaller buffer did not get a prefix of the entry");
    }

    unlink(output.c_str());
    const Outcome file = [&] {
        const CallBudget budget("ExtractFile");
        return pakton_test::extract_file(reader, request.name, output);
    }();
    if (file.ok) {
        if (whole.ok && whole.bytes.size() < full)
            pakton_fuzz::check(file.bytes == whole.bytes,
                               "ExtractFile wrote other bytes than ExtractData returned");
        if (!whole.ok && whole.message != pakton_test::kCrcError)
            pakton_fuzz::fail("ExtractFile succeeded where ExtractData failed with \"" +
                              whole.message + "\"");
    } else {
        pakton_fuzz::check_message(file.message, pakton_test::extract_file_messages(),
                                   "ExtractFile");
        if (whole.ok && whole.bytes.size() < full)
            pakton_fuzz::fail("ExtractFile failed with \"" + file.message +
                              "\" where ExtractData succeeded");
    }
    unlink(output.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static pakton_fuzz::Scratch scratch;
    const std::string archive = scratch.file("input.zip");
    const std::string output = scratch.file("output.bin");
    const std::string input(reinterpret_cast<const char*>(data), size);
    pakton_fuzz::write_file(archive, input);
    const int descriptors = pakton_test::open_descriptors();
    g_call_budget = 64 + static_cast<unsigned long>(size / 1024);
    {
        boost::shared_ptr<Unzipper> reader;
        try {
            const CallBudget budget("OpenFile");
            reader = Unzipper::OpenFile(archive, "");
        } catch (const ZipException& e) {
            pakton_fuzz::check_message(e.what(), pakton_test::open_messages(), "OpenFile");
        }
        if (reader) {
            const std::vector<Request> requests = requests_in(input);
            for (const Request& request : requests) check_name(*reader, archive, output, request);
            if (!requests.empty()) {
                const std::string& name = requests.front().name;
                const uint32_t capacity = 4096;
                pakton_fuzz::check(extract_data(*reader, flip_case(name), capacity) ==
                                       extract_data(*reader, name, capacity),
                                   "a name that differs only in letter case gave another outcome");
            }
            check_name(*reader, archive, output, {"\x01no such entry\x01", 7});
            check_listing(*reader, archive);
        }
    }
    pakton_fuzz::check_host_clean("after the reader was released");
    pakton_fuzz::check(pakton_test::open_descriptors() == descriptors,
                       "a file descriptor stayed open");
    return 0;
}
