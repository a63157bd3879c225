/*
 * Runs the reader's extraction calls and turns whatever happens, a return or an exception, into an
 * Outcome that tests can compare. Each wrapper passes its call as a lambda to capture, which sets
 * ok or the message; the wrapper then fills in the bytes and lets broken overrule the result if a
 * check on the buffer or the sink fails. Those checks therefore come after capture. Only extract
 * stands apart: it checks nothing and lets exceptions through.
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
        // The handler also catches classes derived from ZipException, so the dynamic type is
        // compared to tell them apart.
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
    // Compares block by block, the last one cut to what is left: n = 10000 takes chunks of 4096,
    // 4096 and 1808. With n = 0 the result is true.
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

// Leaves out behind and buffer, so outcomes of different capacities can be equal.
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
    // Has to run before the resize below, which cuts the slack off.
    const bool slack_untouched = untouched(buffer.data() + capacity, kSlack);
    buffer.resize(capacity);
    if (got > capacity) {
        broken(o, "ExtractData returned more than its capacity");
        // Without this reset, substr(got) below would throw std::out_of_range for a count past the
        // capacity.
        got = 0;
    }
    o.bytes = buffer.substr(0, got);
    o.behind = buffer.substr(got);
    o.buffer = buffer;
    // The space behind the returned bytes is checked only after a success, since a failed call
    // returns no count and may leave partial data there.
    if (!slack_untouched) broken(o, "ExtractData wrote past its capacity");
    else if (o.ok && !untouched(o.behind.data(), o.behind.size()))
        broken(o, "ExtractData wrote behind the bytes it returned");
    return o;
}

Outcome extract_file(Unzipper& reader, const std::string& name, const std::string& path) {
    Outcome o;
    capture(o, [&] { reader.ExtractFile(name, path); });
    if (path.compare(0, 5, "/dev/") != 0) o.bytes = read_file(path);
    return o;
}

namespace {

// Keeps every piece; notes a promise the reader breaks.
class KeepingSink : public qarv::pakton_ns::EntrySink {
public:
    explicit KeepingSink(std::string& bytes) : bytes_(bytes) {}
    void Write(const char* data, unsigned int size) override {
        // The breach is only noted, not thrown, so no exception of the sink's own passes through
        // the reader; a later breach replaces an earlier one.
        if (size == 0) broken_ = "ExtractTo handed over an empty piece";
        if (size > kLargestPiece) broken_ = "ExtractTo handed over a piece over 1 MiB";
        bytes_.append(data, size);
    }
    const char* broken() const { return broken_; }

private:
    std::string& bytes_;
    const char* broken_ = nullptr;
};

template <class Call>
Outcome extract_into_sink(Call call) {
    Outcome o;
    KeepingSink sink(o.bytes);
    capture(o, [&] { call(sink); });
    if (sink.broken() != nullptr) broken(o, sink.broken());
    return o;
}

}  // namespace

Outcome extract_to(Unzipper& reader, const std::string& name) {
    return extract_into_sink([&](KeepingSink& sink) { reader.ExtractTo(name, sink); });
}

Outcome extract_entry_to(Unzipper& reader, unsigned int index) {
    return extract_into_sink([&](KeepingSink& sink) { reader.ExtractEntryTo(index, sink); });
}

Outcome extract_data_sized(Unzipper& reader, const std::string& name) {
    size_t capacity = 0;
    try {
        capacity = reader.EntrySize(name);
    } catch (const ZipException&) {
    }
    return extract_data(reader, name, capacity < kLargestSized ? capacity : kLargestSized);
}

bool same_as_sized(const Outcome& to, const Outcome& data) {
    if (to.ok != data.ok || to.message != data.message) return false;
    if (to.ok) return to.bytes == data.bytes;
    // After a failure the sink's bytes must be a prefix of the buffer: 100 bytes handed over have
    // to equal the buffer's first 100.
    return to.bytes.size() <= data.buffer.size() &&
           data.buffer.compare(0, to.bytes.size(), to.bytes) == 0;
}

std::string extract(Unzipper& reader, const std::string& name, size_t capacity) {
    std::string buffer(capacity, '\0');
    // ExtractData fills the buffer before resize cuts it to the returned count.
    buffer.resize(reader.ExtractData(name, &buffer[0], static_cast<unsigned int>(capacity)));
    return buffer;
}

}  // namespace pakton_test
