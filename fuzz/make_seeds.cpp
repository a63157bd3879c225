// Writes the crafted part of the two fuzz targets' seed corpus.
//
// usage: make_seeds OUTDIR
//
// OUTDIR/reader/ and OUTDIR/writer/ are emptied, then OUTDIR/reader/ gets
// archives laid out by ZipBuilder (truncated, inconsistent, bombs, each with
// its damage in one line) and OUTDIR/writer/ entry lists in the writer
// target's input format (writer_fuzzer.cpp). Archives made by the peer tools
// are added afterwards by scripts/make-peer-seeds.py.
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "zip_builder.hpp"

namespace {

using pakton_test::ZipBuilder;
using Seeds = std::vector<std::pair<std::string, std::string>>;

std::string text() {
    std::string t;
    for (int i = 0; i < 60; ++i) t += "line " + std::to_string(i) + " of some text\n";
    return t;
}

// One entry, of content deflated unless `method` says otherwise.
ZipBuilder one(const std::string& name, const std::string& content,
               uint16_t method = pakton_test::kZipDeflated) {
    ZipBuilder zip;
    zip.add(name, content, method);
    return zip;
}

std::string le16(uint32_t value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

Seeds reader_seeds() {
    Seeds seeds;
    const auto add = [&](const char* name, const ZipBuilder& zip) {
        seeds.push_back({std::string("crafted-") + name, zip.bytes()});
    };
    add("nul-name", one(std::string("nul\0hidden", 10), "named with a NUL\n"));
    {
        ZipBuilder zip = one("huge", "small really\n");
        zip.entry(0).uncompressed_size = 0xFFFFFFF0u;
        add("4gib", zip);
    }
    {
        ZipBuilder zip = one("z64", "placeholder size\n");
        zip.entry(0).uncompressed_size = pakton_test::kZip64Placeholder;
        add("zip64-placeholder", zip);
    }
    add("bomb", one("bomb", std::string(4u << 20, '\0')));
    {
        // Stored blocks that never say "last": the stream runs out instead of
        // ending.
        ZipBuilder zip;
        std::string endless;
        for (int i = 0; i < 8; ++i) endless += pakton_test::deflate_stored_block("12345", false);
        std::string content;
        for (int i = 0; i < 8; ++i) content += "12345";
        zip.add("endless", content).data = endless;
        add("endless-deflate", zip);
    }
    {
        std::string content;
        for (int i = 0; i < 50; ++i) content += "abc";
        ZipBuilder zip;
        zip.add("short", content).data = pakton_test::raw_deflate("abc");
        add("early-end", zip);
    }
    {
        ZipBuilder zip = one("crc", "checked\n", pakton_test::kZipStored);
        zip.entry(0).crc = 1;
        add("bad-crc", zip);
    }
    {
        ZipBuilder zip = one("enc", "secret\n", pakton_test::kZipStored);
        zip.entry(0).flags = pakton_test::kZipFlagEncrypted;
        add("encrypted", zip);
    }
    add("bzip2", one("bz", "not really bzip2\n", pakton_test::kZipBzip2));
    {
        ZipBuilder zip = one("only", "one entry\n");
        zip.entry_count(5);
        add("more-entries", zip);
    }
    {
        ZipBuilder zip = one("out", "offset past the end\n");
        zip.end().central_directory_offset = 0x7FFFFF00u;
        add("outside", zip);
    }

    ZipBuilder good;
    good.add("first.txt", text());
    good.add("second", pakton_test::noise(64), pakton_test::kZipStored);
    const std::string bytes = good.bytes();
    // The last central record's name length (at 28) runs past the end.
    std::string name_past_end = bytes;
    name_past_end.replace(name_past_end.rfind("PK\x01\x02") + 28, 2, le16(0xFFF0));
    seeds.push_back({"crafted-name-past-end", name_past_end});
    seeds.push_back({"crafted-truncated", bytes.substr(0, bytes.size() - 7)});
    good.prefix("#!/bin/sh\nexit 0\n");
    add("prefixed", good);
    return seeds;
}

// The writer target's entry flags.
const int kStore = 1, kAddFile = 2, kRepeat = 4, kNoise = 8, kCount = 12, kLong = 0x10, kBig = 0x20;

// One entry of the writer target's input: flags, name length, name, size, and
// the content its kind takes (bytes, a fill byte or noise seed, nothing).
std::string w_entry(const std::string& name, uint32_t size, int flags = 0,
                    const std::string& content = "", const std::string& extra = "") {
    const uint32_t size_field = flags & kBig ? size / 64 : size;
    std::string out;
    out += static_cast<char>(flags);
    out += static_cast<char>(name.size() % 256);
    out += name + le16(size_field);
    const int kind = (flags >> 2) & 3;
    if (kind == 0) out += content;
    if (kind == 1 || kind == 2) out += extra.empty() ? std::string("\x07") : extra;
    return out;
}

Seeds writer_seeds() {
    const std::string none("\0\0", 2);
    const std::string plain = w_entry("a.txt", 200, 0, text().substr(0, 200)) +
                              w_entry("b.bin", 500, kStore | kNoise) +
                              w_entry("c.dat", 3000, kAddFile | kCount);
    Seeds seeds = {
        {"plain", none + plain},
        {"names", none + w_entry(std::string("nul\0cut", 7), 4, 0, "nul!") +
                      w_entry("dir\\back", 3, kStore, "bs\n") +
                      w_entry("caf\xc3\xa9", 5, 0, "caf\xc3\xa9") +
                      w_entry("Same", 2, kStore, "up") + w_entry("sAME", 4, kStore, "down") +
                      w_entry("", 5, 0, "empty")},
        {"empty-entries", none + w_entry("stored", 0, kStore) + w_entry("deflated", 0) +
                              w_entry("file", 0, kAddFile)},
        {"long-name",
         none + w_entry(std::string(300, 'L'), 4, kLong, "long") + w_entry("short", 2, 0, "ok")},
        {"big", none + w_entry("zeros", 256 * 1024, kBig | kRepeat, "", std::string(1, '\0')) +
                    w_entry("noise", 64 * 1024, kBig | kNoise | kStore)},
        {"no-entries", none},
    };
    // One host fault each: the operation in bits 0-2 (0 open .. 5 close, 6
    // any), bit 7 a short transfer, bit 5 a write reported late, bit 4 one
    // reported at the close, bit 6 no Finish; then the index of the failing
    // call.
    const int faults[][2] = {{1, 0},    {2, 3},    {2, 40},   {3, 1},  {4, 2},
                             {5, 0},    {0x82, 5}, {0x81, 0}, {6, 25}, {0x22, 2},
                             {0x12, 4}, {0x42, 3}, {0x45, 0}};
    for (const auto& f : faults) {
        char name[32];
        snprintf(name, sizeof name, "fault-%02x-%d", f[0], f[1]);
        seeds.push_back({name,
                         std::string{static_cast<char>(f[0]), static_cast<char>(f[1])} + plain});
    }
    return seeds;
}

bool write_all(const std::filesystem::path& dir, const Seeds& seeds) {
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    std::filesystem::create_directories(dir, error);
    for (const auto& seed : seeds) {
        std::ofstream out(dir / seed.first, std::ios::binary | std::ios::trunc);
        out.write(seed.second.data(), static_cast<std::streamsize>(seed.second.size()));
        if (!out) {
            fprintf(stderr, "make_seeds: cannot write %s\n", (dir / seed.first).string().c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds OUTDIR\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const Seeds reader = reader_seeds(), writer = writer_seeds();
    if (!write_all(out / "reader", reader) || !write_all(out / "writer", writer)) return 1;
    printf("%zu reader seeds, %zu writer seeds in %s\n", reader.size(), writer.size(), argv[1]);
    return 0;
}
