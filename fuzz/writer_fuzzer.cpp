// Fuzz target for the writer. The input describes an archive:
//
//   byte 0        host fault: 0 none; otherwise bits 0-2 pick the operation
//                 (open, read, write, tell, seek, close; 6 and 7: any), bit 7
//                 a short transfer instead of a report, bit 5 a write lost
//                 and reported by a later call, bit 4 one reported only by
//                 the close (bit 5 first, then 4, then 7); bit 6 the writer
//                 released without Finish
//   byte 1        index of the failing call among that operation's calls
//   then up to 32 entries, each:
//     flags       bit 0 stored, bit 1 added with AddFile from a disk file,
//                 bits 2-3 content: 0 bytes taken from the input, 1 one
//                 repeated byte, 2 noise, 3 a counting pattern; bit 4 adds
//                 256 to the name length, bit 5 multiplies the size by 64
//     name length one byte, then the name bytes (NULs, backslashes and
//                 bytes above 0x7F come as they are)
//     size        two bytes, little-endian
//     content     kind 0: the next `size` input bytes (fewer at the end);
//                 kinds 1 and 2: one byte, the fill byte or the noise seed
//
// The archive is written, finished (or released), and read back. When no
// call reported a failure, every entry must come back byte for byte, looked
// up by its name as the reader folds it (cut at its first NUL; the first of
// equal names wins; names of every length are found), and EntryNames lists
// every stored name in order. With a fault, every failure must carry one of
// the writer's fixed messages; after a failed write of the archive every
// later call must be refused, after a failure of AddFile's disk file the
// writer must stay usable; and whatever the reader extracts successfully
// must be the content of an entry of that name (or, for an entry whose write
// failed, a prefix of it). Nothing may stay open afterwards.
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "expected_messages.hpp"
#include "extraction.hpp"
#include "fuzz_support.hpp"
#include "pakton.hpp"

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;
using pakton_test::Outcome;

namespace {

const size_t kMaxEntries = 32;
const size_t kMaxTotal = 2u << 20;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string bytes(size_t n) {
        n = std::min(n, size_ - std::min(at_, size_));
        std::string out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct Entry {
    std::string name;
    std::string content;
    bool store = false;
    bool add_file = false;
    // How adding it ended: empty for success, else the message.
    std::string failure;
};

// A block repeated to `size` bytes: appends, not a loop per byte, since the
// target's own code is instrumented too.
std::string repeated(const std::string& block, size_t size) {
    std::string out;
    out.reserve(size);
    while (out.size() + block.size() <= size) out += block;
    out.append(block, 0, size - out.size());
    return out;
}

std::string make_content(Input& in, unsigned kind, size_t size) {
    switch (kind) {
    case 0: return in.bytes(size);
    case 1: return std::string(size, static_cast<char>(in.byte()));
    case 2: {
        // Noise in blocks of 4093 bytes (a prime, so blocks do not line up
        // with Deflate's windows).
        uint32_t state = in.byte() * 2654435761u + 1;
        std::string block(4093, '\0');
        for (char& c : block) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 24);
        }
        return repeated(block, size);
    }
    default: {
        static const std::string counting = [] {
            std::string b(251, '\0');
            for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i);
            return b;
        }();
        return repeated(counting, size);
    }
    }
}

std::vector<Entry> entries_in(Input& in) {
    std::vector<Entry> entries;
    size_t total = 0;
    while (!in.empty() && entries.size() < kMaxEntries) {
        const uint8_t flags = in.byte();
        Entry e;
        e.store = (flags & 1) != 0;
        e.add_file = (flags & 2) != 0;
        size_t name_length = in.byte() + ((flags & 0x10) != 0 ? 256 : 0);
        e.name = in.bytes(name_length);
        size_t size = in.byte();
        size |= static_cast<size_t>(in.byte()) << 8;
        if ((flags & 0x20) != 0) size *= 64;
        size = std::min(size, kMaxTotal - total);
        e.content = make_content(in, (flags >> 2) & 3, size);
        total += e.content.size();
        entries.push_back(e);
    }
    return entries;
}

// The name as it is stored: up to its first NUL.
std::string stored_name(const std::string& name) { return name.substr(0, name.find('\0')); }

unsigned fault_mask(uint8_t control) {
    const unsigned op = control & 7;
    return op < DORANE_OP_COUNT ? DORANE_MASK(op) : DORANE_MASK_ALL;
}

bool is_add_message(const std::string& message, bool add_file) {
    if (!add_file) return pakton_test::is_one_of(pakton_test::add_data_messages(), message);
    return pakton_test::is_one_of(pakton_test::add_file_messages(), message) ||
           pakton_test::is_add_file_open_message(message);
}

// Whether a message of an adding call says the archive's write failed, which
// fails the writer, rather than AddFile's disk file.
bool fails_the_writer(const std::string& message) {
    return pakton_test::is_one_of(pakton_test::add_data_messages(), message);
}

// Adds e to a writer that is failed when `failed` is set, and sets it when
// this call fails the writer.
void add(Zipper& writer, Entry& e, const pakton_fuzz::Scratch& scratch, bool* failed) {
    try {
        if (e.add_file) {
            const std::string disk = scratch.file("disk.bin");
            pakton_fuzz::write_file(disk, e.content);
            writer.AddFile(disk, e.name);
        } else {
            writer.AddData(e.content.data(), static_cast<unsigned int>(e.content.size()), e.name,
                           e.store);
        }
    } catch (const ZipException& ex) {
        e.failure = ex.what();
    }
    if (*failed) {
        pakton_fuzz::check(e.failure == pakton_test::kWriterFailed,
                           "a failed writer did not refuse an entry: \"" + e.failure + "\"");
        return;
    }
    if (e.failure.empty()) return;
    pakton_fuzz::check(is_add_message(e.failure, e.add_file),
                       "adding an entry threw an unexpected message: \"" + e.failure + "\"");
    *failed = fails_the_writer(e.failure);
}

// The entry a lookup of `name` must find when every entry was added: the
// first whose stored name folds equal.
const Entry* expected_for(const std::vector<Entry>& entries, const std::string& name) {
    const std::string wanted = pakton_fuzz::fold(stored_name(name));
    for (const Entry& e : entries)
        if (pakton_fuzz::fold(stored_name(e.name)) == wanted) return &e;
    return nullptr;
}

// After a fault: a success must be some entry of that name, or a prefix of
// one whose data could not all be written.
bool plausible(const std::vector<Entry>& entries, const std::string& name, const std::string& got) {
    const std::string wanted = pakton_fuzz::fold(stored_name(name));
    for (const Entry& e : entries) {
        if (pakton_fuzz::fold(stored_name(e.name)) != wanted) continue;
        if (got == e.content) return true;
        if (!e.failure.empty() && e.content.compare(0, got.size(), got) == 0) return true;
    }
    return false;
}

void read_back(const std::string& archive, const std::string& output,
               const std::vector<Entry>& entries, bool strict) {
    boost::shared_ptr<Unzipper> reader;
    try {
        reader = Unzipper::OpenFile(archive, "");
    } catch (const ZipException& e) {
        pakton_fuzz::check_message(e.what(), pakton_test::open_messages(), "OpenFile");
        // Also an archive without entries, the end record alone, opens.
        pakton_fuzz::check(!strict, "a written archive could not be opened");
        return;
    }
    if (strict) {
        std::vector<std::string> names;
        for (const Entry& e : entries)
            if (e.failure.empty()) names.push_back(stored_name(e.name));
        std::vector<std::string> listed;
        try {
            listed = reader->EntryNames();
        } catch (const ZipException& e) {
            pakton_fuzz::fail(std::string("EntryNames failed on a written archive: ") + e.what());
        }
        pakton_fuzz::check(listed == names, "EntryNames did not list the written names");
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        const Entry* expected = expected_for(entries, name);
        const size_t capacity = (expected != nullptr ? expected->content.size() : 0) + 1;
        const Outcome data = pakton_test::extract_data(*reader, name, capacity);
        if (data.ok) {
            if (strict) {
                pakton_fuzz::check(expected != nullptr, "a name was found that should not be");
                pakton_fuzz::check(data.bytes == expected->content,
                                   "an entry came back with other bytes");
            } else {
                pakton_fuzz::check(data.bytes.size() == capacity ||
                                       plausible(entries, name, data.bytes),
                                   "an entry came back with bytes no entry of that name had");
            }
        } else {
            pakton_fuzz::check_message(data.message, pakton_test::extract_data_messages(),
                                       "ExtractData");
            if (strict)
                pakton_fuzz::check(expected == nullptr && data.message == pakton_test::kNotFound,
                                   "an entry could not be read back: " + data.message);
        }
        // The file path once per archive, on the last entry.
        if (i + 1 != entries.size()) continue;
        unlink(output.c_str());
        const Outcome file = pakton_test::extract_file(*reader, name, output);
        if (file.ok) {
            if (strict) {
                pakton_fuzz::check(expected != nullptr && file.bytes == expected->content,
                                   "ExtractFile wrote other bytes");
            } else {
                pakton_fuzz::check(plausible(entries, name, file.bytes),
                                   "ExtractFile wrote bytes no entry of that name had");
            }
        } else {
            pakton_fuzz::check_message(file.message, pakton_test::extract_file_messages(),
                                       "ExtractFile");
            if (strict)
                pakton_fuzz::check(expected == nullptr, "ExtractFile failed on a written entry");
        }
        unlink(output.c_str());
    }
}

}  // namespace

// minizip 1.1 leaks the central-directory record that zipOpenNewFileInZip
// prepares when writing the local header (or starting Deflate) fails: it
// keeps the pointer only while an entry is open. Nothing outside minizip can
// reach it, so LeakSanitizer is told about this one allocation site.
extern "C" const char* __lsan_default_suppressions() { return "leak:zipOpenNewFileInZip4_64\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static pakton_fuzz::Scratch scratch;
    const std::string archive = scratch.file("written.zip");
    const std::string output = scratch.file("output.bin");
    Input in(data, size);
    const uint8_t control = in.byte();
    const uint8_t index = in.byte();
    std::vector<Entry> entries = entries_in(in);
    const int descriptors = pakton_test::open_descriptors();

    dorane_ClearFault();
    const bool late = (control & 0x30) != 0;
    const int kind = (control & 0x20) != 0   ? DORANE_FAULT_LATE
                     : (control & 0x10) != 0 ? DORANE_FAULT_AT_CLOSE
                     : (control & 0x80) != 0 ? DORANE_FAULT_SHORT
                                             : DORANE_FAULT_REPORT;
    const bool finish = (control & 0x40) == 0;
    if (control != 0) dorane_InjectFault(fault_mask(control), index, kind);
    bool created = false;
    bool failed = false;  // a call reported a failed write of the archive
    bool any_failure = false;
    bool fired_before_release = false;
    std::string finish_error;
    try {
        boost::shared_ptr<Zipper> writer = Zipper::CreateZipFile(archive, "");
        created = true;
        for (Entry& e : entries) {
            add(*writer, e, scratch, &failed);
            any_failure = any_failure || !e.failure.empty();
        }
        // After a failure of the disk file the writer takes more entries;
        // after a failed write of the archive it refuses them.
        if (any_failure) {
            dorane_ClearFault();
            Entry extra;
            extra.name = "\x02"
                         "after a failure"
                         "\x02";
            extra.content = "still usable";
            const bool was_failed = failed;
            add(*writer, extra, scratch, &failed);
            // A write lost before may still be reported by this one.
            pakton_fuzz::check(was_failed || late || extra.failure.empty(),
                               "the writer was not usable after a failure of the disk file: " +
                                   extra.failure);
            entries.push_back(extra);
        }
        if (finish) {
            try {
                writer->Finish();
            } catch (const ZipException& e) {
                finish_error = e.what();
            }
            pakton_fuzz::check(finish_error.empty() ||
                                   finish_error == pakton_test::kCannotFinishArchive,
                               "Finish threw an unexpected message: " + finish_error);
            pakton_fuzz::check(!failed || !finish_error.empty(),
                               "Finish of a failed writer did not report it");
        }
        fired_before_release = dorane_FaultFired() != 0;
    } catch (const ZipException& e) {
        pakton_fuzz::check(!created, std::string("the writer's release threw: ") + e.what());
        pakton_fuzz::check_message(e.what(), pakton_test::create_messages(), "CreateZipFile");
    }
    const bool fired = dorane_FaultFired() != 0;
    dorane_ClearFault();
    pakton_fuzz::check_host_clean("after the writer was released");
    pakton_fuzz::check(!created || control != 0 || !any_failure, "adding failed without a fault");

    // When no call reported a failure, no fault did harm. A release without
    // Finish reports nothing: a fault inside it, or one that a host reports
    // late, may go unreported there.
    if (created) {
        const bool strict = !any_failure && (finish ? finish_error.empty()
                                                    : !fired || (fired_before_release && !late));
        read_back(archive, output, entries, strict);
    }
    pakton_fuzz::check_host_clean("after the reader was released");
    pakton_fuzz::check(pakton_test::open_descriptors() == descriptors,
                       "a file descriptor stayed open");
    unlink(archive.c_str());
    return 0;
}
