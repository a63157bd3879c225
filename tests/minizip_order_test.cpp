// What the tables take for granted about the order of minizip 1.1's requests
// (docs/minizip-assumptions.md lists each with its test): minizip itself
// writes and reads an archive through the writer's and the reader's table,
// over the fake host of memory_host.hpp, and a recorder between minizip and
// each table keeps every request, with the position it stands for.
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "memory_host.hpp"
#include "read_ahead_io.hpp"
#include "write_coalescing_io.hpp"

namespace {

using pakton_test::g_host;

enum class Req { Open, Read, Write, Tell, Seek, Close, Error };

struct Request {
    Req req;
    uint64_t at;     // read, write: the position; seek: the offset
    uint64_t count;  // read, write: asked for
    uint64_t done;   // read, write: the result
    int origin;      // seek; open: the mode bits
    long result;     // tell, seek
};

// minizip's table in front of another one: every request recorded, then
// handed on. The position follows the requests as a plain file's would.
struct Recorder {
    zlib_filefunc_def inner;
    zlib_filefunc_def table;
    std::vector<Request> log;
    uint64_t position = 0;

    std::vector<Request> of(Req r) const {
        std::vector<Request> out;
        for (const Request& q : log)
            if (q.req == r) out.push_back(q);
        return out;
    }
};

Recorder* g_recorder;

voidpf ZCALLBACK rec_open(voidpf, const char* name, int mode) {
    g_recorder->log.push_back({Req::Open, 0, 0, 0, mode, 0});
    g_recorder->position = 0;
    return g_recorder->inner.zopen_file(g_recorder->inner.opaque, name, mode);
}
uLong ZCALLBACK rec_read(voidpf, voidpf stream, void* buf, uLong size) {
    const uLong got = g_recorder->inner.zread_file(g_recorder->inner.opaque, stream, buf, size);
    g_recorder->log.push_back({Req::Read, g_recorder->position, size, got, 0, 0});
    g_recorder->position += got;
    return got;
}
uLong ZCALLBACK rec_write(voidpf, voidpf stream, const void* buf, uLong size) {
    const uLong put = g_recorder->inner.zwrite_file(g_recorder->inner.opaque, stream, buf, size);
    g_recorder->log.push_back({Req::Write, g_recorder->position, size, put, 0, 0});
    g_recorder->position += put;
    return put;
}
long ZCALLBACK rec_tell(voidpf, voidpf stream) {
    const long told = g_recorder->inner.ztell_file(g_recorder->inner.opaque, stream);
    g_recorder->log.push_back({Req::Tell, 0, 0, 0, 0, told});
    return told;
}
long ZCALLBACK rec_seek(voidpf, voidpf stream, uLong offset, int origin) {
    const long result =
        g_recorder->inner.zseek_file(g_recorder->inner.opaque, stream, offset, origin);
    g_recorder->log.push_back({Req::Seek, offset, 0, 0, origin, result});
    if (result == 0) {
        const int64_t from = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                             : origin == ZLIB_FILEFUNC_SEEK_CUR ? int64_t(g_recorder->position)
                                                                : int64_t(g_host.content.size());
        g_recorder->position = uint64_t(from + (origin == ZLIB_FILEFUNC_SEEK_SET
                                                    ? int64_t(offset)
                                                    : int64_t(int32_t(uint32_t(offset)))));
    }
    return result;
}
int ZCALLBACK rec_close(voidpf, voidpf stream) {
    g_recorder->log.push_back({Req::Close, 0, 0, 0, 0, 0});
    return g_recorder->inner.zclose_file(g_recorder->inner.opaque, stream);
}
int ZCALLBACK rec_error(voidpf, voidpf stream) {
    const int answer = g_recorder->inner.zerror_file(g_recorder->inner.opaque, stream);
    g_recorder->log.push_back({Req::Error, 0, 0, 0, 0, answer});
    return answer;
}

// Puts the recorder in front of the table `inner`.
void record(Recorder* r, const zlib_filefunc_def& inner) {
    g_recorder = r;
    r->inner = inner;
    r->table = {rec_open, rec_read, rec_write, rec_tell, rec_seek, rec_close, rec_error, r};
}

std::string noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(random() % 64 + 32);
    return s;
}

struct Entry {
    std::string name;
    std::string data;
    bool store;
};

const std::vector<Entry>& entries() {
    static const std::vector<Entry> list = {
        {"a.txt", "hello, hello, hello", false},
        {"stored.bin", noise(40000, 1), true},  // two whole blocks and a part
        {"dir/deflated.bin", noise(70000, 2), false},
        {"empty", "", true},
    };
    return list;
}

// The archive as the writer writes it, with a global comment long enough
// that the search for the end records takes several steps.
const std::string kComment = noise(3000, 3);

// Writes entries() with minizip through the writer's table; the file stays
// in g_host.
void write_archive(Recorder* r) {
    g_host.reset();
    qarv::pakton_ns::CoalescingWriteFile file;
    zlib_filefunc_def table;
    qarv::pakton_ns::fill_write_coalescing_filefunc(&table, &file);
    record(r, table);
    zipFile zip = zipOpen2("a.zip", APPEND_STATUS_CREATE, nullptr, &r->table);
    ASSERT_NE(zip, nullptr);
    for (const Entry& e : entries()) {
        ASSERT_EQ(zipOpenNewFileInZip3(zip, e.name.c_str(), nullptr, nullptr, 0, nullptr, 0, "",
                                       e.store ? 0 : Z_DEFLATED,
                                       e.store ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8,
                                       Z_DEFAULT_STRATEGY, nullptr, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())),
                  ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, kComment.c_str()), ZIP_OK);
}

uint32_t u32_at(const std::string& s, uint64_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The offsets of the central records, from the end record.
std::vector<uint64_t> central_records(const std::string& file) {
    const uint64_t end = file.size() - 22 - kComment.size();
    EXPECT_EQ(u32_at(file, end), 0x06054b50u);
    std::vector<uint64_t> out;
    uint64_t at = u32_at(file, end + 16);
    while (at < end && u32_at(file, at) == 0x02014b50u) {
        out.push_back(at);
        const uint64_t lengths = u32_at(file, at + 28);
        at += 46 + (lengths & 0xFFFF) + (lengths >> 16) + (u32_at(file, at + 32) & 0xFFFF);
    }
    return out;
}

// Reads an archive in g_host with minizip through the reader's table: the
// open, a walk over every record with its fields, and the stored entry's data.
struct ReadRun {
    Recorder recorder;
    size_t open_end = 0;                  // requests of unzOpen2
    std::vector<size_t> record_starts;    // the first request after each unzGoTo*File
    size_t data_start = 0, data_end = 0;  // the requests of reading stored.bin
    int walk_result = UNZ_OK;
};

void read_archive(ReadRun* run) {
    qarv::pakton_ns::ReadAheadFile file;
    zlib_filefunc_def table;
    qarv::pakton_ns::fill_read_ahead_filefunc(&table, &file);
    record(&run->recorder, table);
    unzFile unz = unzOpen2("a.zip", &run->recorder.table);
    ASSERT_NE(unz, nullptr);
    run->open_end = run->recorder.log.size();
    int err = unzGoToFirstFile(unz);
    while (err == UNZ_OK) {
        unz_file_info64 info;
        char name[256];
        err = unzGetCurrentFileInfo64(unz, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        if (err != UNZ_OK) break;
        run->record_starts.push_back(run->recorder.log.size());
        if (strcmp(name, "stored.bin") == 0) {
            EXPECT_EQ(unzOpenCurrentFile(unz), UNZ_OK);
            run->data_start = run->recorder.log.size();
            std::string data(static_cast<size_t>(info.uncompressed_size), '\0');
            EXPECT_EQ(unzReadCurrentFile(unz, &data[0], static_cast<unsigned>(data.size())),
                      static_cast<int>(data.size()));
            run->data_end = run->recorder.log.size();
            EXPECT_EQ(unzCloseCurrentFile(unz), UNZ_OK);
        }
        err = unzGoToNextFile(unz);
    }
    run->walk_result = err;
    unzClose(unz);
}

TEST(MinizipOrder, TheWriterCreatesNeverReadsAndWritesEachLocalHeaderAfterATell) {
    Recorder r;
    write_archive(&r);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.front().req, Req::Open);
    EXPECT_EQ(r.log.front().origin, 11) << "zipOpen2's mode bits for APPEND_STATUS_CREATE";
    // The writer's table answers reads with nothing and never calls the host
    // for one: minizip must ask for none, nor for the error callback.
    EXPECT_TRUE(r.of(Req::Read).empty());
    EXPECT_TRUE(r.of(Req::Error).empty());
    // Each local header: a tell, then its signature as one 4-byte write
    // there; each entry's close: a seek from the beginning to the header's
    // CRC-32 (the told position + 14), its three fields, a seek back.
    int headers = 0, patches = 0;
    for (size_t i = 0; i + 1 < r.log.size(); ++i) {
        const Request& q = r.log[i];
        if (q.req == Req::Write && q.count == 4 &&
            g_host.content.compare(q.at, 4, std::string("PK\3\4", 4)) == 0) {
            SCOPED_TRACE(i);
            ++headers;
            ASSERT_GT(i, 0u);
            ASSERT_EQ(r.log[i - 1].req, Req::Tell);
            EXPECT_EQ(uint64_t(r.log[i - 1].result), q.at);
        }
        if (q.req == Req::Seek) {
            SCOPED_TRACE(i);
            ++patches;
            ASSERT_LT(i + 4, r.log.size());
            EXPECT_EQ(q.origin, ZLIB_FILEFUNC_SEEK_SET);
            EXPECT_EQ(u32_at(g_host.content, q.at - 14), 0x04034b50u) << "not a local header";
            for (size_t k = 1; k <= 3; ++k) {
                EXPECT_EQ(r.log[i + k].req, Req::Write);
                EXPECT_EQ(r.log[i + k].count, 4u);
            }
            EXPECT_EQ(r.log[i + 4].req, Req::Seek);
            EXPECT_EQ(r.log[i + 4].origin, ZLIB_FILEFUNC_SEEK_SET);
            i += 4;
        }
    }
    EXPECT_EQ(headers, static_cast<int>(entries().size()));
    EXPECT_EQ(patches, static_cast<int>(entries().size()));
}

TEST(MinizipOrder, TheReaderOpensForReadingAndSearchesTheEndBackward) {
    Recorder w;
    write_archive(&w);
    const std::string file = g_host.content;
    g_host.reset(file);
    ReadRun run;
    read_archive(&run);
    const std::vector<Request>& log = run.recorder.log;
    ASSERT_GT(run.open_end, 3u);
    EXPECT_EQ(log[0].req, Req::Open);
    EXPECT_EQ(log[0].origin, ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
    // The size first: a seek to the end and a tell (the end the reader's
    // file knows from then on).
    EXPECT_EQ(log[1].req, Req::Seek);
    EXPECT_EQ(log[1].origin, ZLIB_FILEFUNC_SEEK_END);
    EXPECT_EQ(log[1].at, 0u);
    EXPECT_EQ(log[2].req, Req::Tell);
    // Then the searches for the end records (the Zip64 locator's over the
    // last 64 KiB, the end record's): each read of more than a few bytes
    // ends at the end of the file or starts in front of the one before it
    // and ends inside it, 4 bytes in but for a search's last step, which the
    // refill that ends with the request serves.
    int steps = 0, four_bytes_in = 0;
    const Request* before = nullptr;
    for (size_t i = 3; i < run.open_end; ++i) {
        const Request& q = log[i];
        if (q.req != Req::Read || q.count < 64) continue;
        SCOPED_TRACE(i);
        const uint64_t end = q.at + q.count;
        if (end != file.size()) {
            ASSERT_NE(before, nullptr);
            EXPECT_LT(q.at, before->at);
            EXPECT_GT(end, before->at);
            EXPECT_LE(end, before->at + before->count);
            ++steps;
            four_bytes_in += end == before->at + 4;
        }
        before = &q;
    }
    EXPECT_GE(steps, 60);
    EXPECT_GE(four_bytes_in, steps - 2);
    // unzOpen2's last seek from the beginning goes to the first central
    // record, where the held directory starts.
    const std::vector<uint64_t> records = central_records(file);
    ASSERT_EQ(records.size(), entries().size());
    const Request* last_set = nullptr;
    for (size_t i = 0; i < run.open_end; ++i)
        if (log[i].req == Req::Seek && log[i].origin == ZLIB_FILEFUNC_SEEK_SET) last_set = &log[i];
    ASSERT_NE(last_set, nullptr);
    EXPECT_EQ(last_set->at, records[0]);
    // No request writes.
    EXPECT_TRUE(run.recorder.of(Req::Write).empty());
}

TEST(MinizipOrder, EachRecordAfterASeekFromTheBeginningAndStoredDataInBlocksOf16KiB) {
    Recorder w;
    write_archive(&w);
    const std::string file = g_host.content;
    g_host.reset(file);
    ReadRun run;
    read_archive(&run);
    EXPECT_EQ(run.walk_result, UNZ_END_OF_LIST_OF_FILE);
    const std::vector<Request>& log = run.recorder.log;
    const std::vector<uint64_t> records = central_records(file);
    // Moving to a record and reading its fields: the last seek from the
    // beginning in front of the fields' reads goes to the record (the name
    // index takes the name from there).
    size_t from = run.open_end;
    ASSERT_EQ(run.record_starts.size(), records.size());
    for (size_t k = 0; k < records.size(); ++k) {
        SCOPED_TRACE(k);
        const Request* last_set = nullptr;
        for (size_t i = from; i < run.record_starts[k]; ++i)
            if (log[i].req == Req::Seek && log[i].origin == ZLIB_FILEFUNC_SEEK_SET)
                last_set = &log[i];
        ASSERT_NE(last_set, nullptr);
        EXPECT_EQ(last_set->at, records[k]);
        from = run.record_starts[k];
    }
    // The stored entry's data: reads of 16 KiB from its first byte on, the
    // last one the rest.
    ASSERT_LT(run.data_start, run.data_end);
    std::vector<Request> reads;
    for (size_t i = run.data_start; i < run.data_end; ++i)
        if (log[i].req == Req::Read) reads.push_back(log[i]);
    const uint64_t size = entries()[1].data.size();
    ASSERT_EQ(reads.size(), (size + 16383) / 16384);
    const uint64_t first = reads[0].at;
    EXPECT_EQ(file.compare(first, size, entries()[1].data), 0) << "not the data's first byte";
    for (size_t k = 0; k < reads.size(); ++k) {
        EXPECT_EQ(reads[k].at, first + 16384 * k);
        EXPECT_EQ(reads[k].count, std::min<uint64_t>(16384, size - 16384 * k));
    }
}

// minizip asks the error callback right after a one-byte read of a header
// field that came back empty, and at no other time: here the last record's
// extra-field length runs past the end of the file.
TEST(MinizipOrder, TheErrorCallbackIsAskedRightAfterAOneByteReadCameBackEmpty) {
    Recorder w;
    write_archive(&w);
    std::string file = g_host.content;
    const std::vector<uint64_t> records = central_records(file);
    file[records.back() + 30] = '\0';
    file[records.back() + 31] = '\xFF';  // 65,280 bytes of extra field
    g_host.reset(file);
    ReadRun run;
    read_archive(&run);
    EXPECT_NE(run.walk_result, UNZ_END_OF_LIST_OF_FILE);
    const std::vector<Request>& log = run.recorder.log;
    int asked = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].req != Req::Error) continue;
        SCOPED_TRACE(i);
        ++asked;
        ASSERT_GT(i, 0u);
        EXPECT_EQ(log[i - 1].req, Req::Read);
        EXPECT_EQ(log[i - 1].count, 1u);
        EXPECT_EQ(log[i - 1].done, 0u);
        EXPECT_NE(log[i].result, 0) << "the reader's table calls that read failed";
    }
    EXPECT_GE(asked, 1);
}

}  // namespace
