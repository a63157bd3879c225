/*
 * Turns one call of the reader into an Outcome that tests can compare and print. extract_data
 * fills a buffer with marker bytes, makes the call through capture, then looks at which markers
 * survived; a violation found there overrides what capture recorded. extract_file shares capture
 * but takes its bytes from the disk, while extract bypasses it and lets exceptions through.
 */
#include "extraction.hpp"

#include <string.h>

#include <typeinfo>

#include "files.hpp"

namespace pakton_test {

namespace {

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;

// Bytes past the capacity, to catch a write past it without a sanitizer.
const size_t kSlack = 16;

// Runs `call`, turning a ZipException into the outcome's message.
template <class Call>
void capture(Outcome& o, Call call) {
    try {
        call();
        o.ok = true;
    } catch (const ZipException& e) {
        // The catch also takes derived classes, so typeid tells them apart; ok stays false on
        // either path.
        o.message = typeid(e) == typeid(ZipException)
                        ? e.what()
                        : std::string("not exactly a ZipException: ") + e.what();
    } catch (const std::exception& e) {
        o.message = std::string("not a ZipException: ") + e.what();
    }
}

// Whether n bytes at p all hold kUntouched. memcmp, not a loop: in the fuzz
// targets a loop in this file is instrumented, memcmp is not.
bool untouched(const char* p, size_t n) {
    static const std::string block(4096, kUntouched);
    // Compares in blocks: n = 5000 takes one chunk of 4096 and one of 904.
    for (size_t done = 0; done < n; done += block.size()) {
        const size_t chunk = n - done < block.size() ? n - done : block.size();
        if (memcmp(p + done, block.data(), chunk) != 0) return false;
    }
    return true;
}

void broken(Outcome& o, const char* promise) {
    o.ok = false;
    o.message = promise;
}

}  // namespace

bool operator==(const Outcome& a, const Outcome& b) {
    return a.ok == b.ok && a.message == b.message && a.bytes == b.bytes;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    if (o.ok) return os << "success with " << o.bytes.size() << " bytes";
    return os << "\"" << o.message << "\"";
}

Outcome extract_data(Unzipper& reader, const std::string& name, size_t capacity) {
    std::string buffer(capacity + kSlack, kUntouched);
    size_t got = 0;
    Outcome o;
    capture(o, [&] {
        got = reader.ExtractData(name, &buffer[0], static_cast<unsigned int>(capacity));
    });
    // Must come before the resize, which cuts the slack off.
    const bool slack_untouched = untouched(buffer.data() + capacity, kSlack);
    buffer.resize(capacity);
    if (got > capacity) {
        broken(o, "ExtractData returned more than its capacity");
        // substr throws std::out_of_range for a start past the end, so an excessive count becomes
        // 0.
        got = 0;
    }
    // When the call threw, got is still 0: bytes is empty and behind holds the whole buffer.
    o.bytes = buffer.substr(0, got);
    o.behind = buffer.substr(got);
    o.buffer = buffer;
    // Checked after failures too, unlike the bytes behind, which a failed call may have partly
    // filled.
    if (!slack_untouched) broken(o, "ExtractData wrote past its capacity");
    else if (o.ok && !untouched(o.behind.data(), o.behind.size()))
        broken(o, "ExtractData wrote behind the bytes it returned");
    return o;
}

Outcome extract_file(Unzipper& reader, const std::string& name, const std::string& path) {
    Outcome o;
    capture(o, [&] { reader.ExtractFile(name, path); });
    // Reading a device such as /dev/zero would never end.
    if (path.compare(0, 5, "/dev/") != 0) o.bytes = read_file(path);
    return o;
}

std::string extract(Unzipper& reader, const std::string& name, size_t capacity) {
    std::string buffer(capacity, '\0');
    buffer.resize(reader.ExtractData(name, &buffer[0], static_cast<unsigned int>(capacity)));
    return buffer;
}

}  // namespace pakton_test
