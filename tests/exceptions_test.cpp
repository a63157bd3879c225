// The exception classes, the shape of the two abstract archive classes and
// the factories' ownership rules.
#include "pakton.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "expected_messages.hpp"
#include "extraction.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

namespace {

using qarv::pakton_ns::InternalError;
using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;
using pakton_test::TempDir;

// ---------------------------------------------------------------------------
// Shapes checked at compile time.

// The archive classes: abstract, shared and never copied, with a virtual
// destructor so that the factories' owners delete the concrete object.
template <typename T>
constexpr bool kArchiveShape =
    std::is_abstract<T>::value&& std::is_polymorphic<T>::value&&
        std::has_virtual_destructor<T>::value &&
    !std::is_copy_constructible<T>::value && !std::is_copy_assignable<T>::value &&
    !std::is_move_constructible<T>::value && !std::is_move_assignable<T>::value &&
    !std::is_default_constructible<T>::value;
// For an abstract class the default, copy and move construction traits are false whatever its
// constructors look like, since no object of it can exist. The concrete subclasses below therefore
// carry the real check of the constructors. The two assignment traits do test the base itself.
static_assert(kArchiveShape<Zipper>, "Zipper must be abstract and non-copyable");
static_assert(kArchiveShape<Unzipper>, "Unzipper must be abstract and non-copyable");

// A subclass implementing every pure operation can be built: the protected
// constructor is reachable from subclasses, and the subclass still cannot be
// copied.
class ConcreteZipper : public Zipper {
public:
    // Each override repeats the base's signature exactly, so a changed signature stops the build
    // here. A new pure operation in Zipper would leave this class abstract and fail the
    // default-constructible assertion below.
    void AddData(const char*, unsigned int, const std::string&, bool) override {}
    void AddFile(const std::string&, const std::string&) override {}
    void AddFrom(qarv::pakton_ns::EntrySource&, const std::string&, bool) override {}
    void Finish() override {}
};
class ConcreteUnzipper : public Unzipper {
public:
    // The bodies return neutral values because they never run: the class appears only in type
    // traits, and no object of it is created.
    unsigned int ExtractData(const std::string&, char*, unsigned int) override { return 0; }
    void ExtractFile(const std::string&, const std::string&) override {}
    std::vector<std::string> EntryNames() override { return {}; }
    unsigned int EntrySize(const std::string&) override { return 0; }
    void ExtractTo(const std::string&, qarv::pakton_ns::EntrySink&) override {}
    std::vector<qarv::pakton_ns::EntryInfo> Entries() override { return {}; }
    void ExtractEntryTo(unsigned int, qarv::pakton_ns::EntrySink&) override {}
};
// The subclass's implicit constructor is public and calls the base's. Were the base's private, the
// implicit one would be deleted and this trait would be false.
static_assert(std::is_default_constructible<ConcreteZipper>::value, "protected, not private");
static_assert(std::is_default_constructible<ConcreteUnzipper>::value, "protected, not private");
// The implicit copy constructor is deleted when the base's is. As this class is not abstract, the
// trait is false here only because of the copy rule.
static_assert(!std::is_copy_constructible<ConcreteZipper>::value, "noncopyable base");
static_assert(!std::is_copy_assignable<ConcreteUnzipper>::value, "noncopyable base");

// The exception classes: copyable, assignable, built from a message only
// explicitly, never default-constructed from outside.
template <typename E>
constexpr bool kExceptionShape =
    std::is_base_of<std::exception, E>::value&& std::is_base_of<ZipException, E>::value&&
        std::has_virtual_destructor<E>::value&& std::is_nothrow_destructible<E>::value&&
            std::is_copy_constructible<E>::value&& std::is_copy_assignable<E>::value&&
                std::is_constructible<E, const std::string&>::value &&
    !std::is_convertible<const std::string&, E>::value && !std::is_default_constructible<E>::value;
// A class counts as its own base in is_base_of, so one template fits both ZipException and
// InternalError. The is_convertible term is what demands an explicit constructor: a string passed
// where an exception is expected must not turn into one silently.
static_assert(kExceptionShape<ZipException>, "ZipException shape");
static_assert(kExceptionShape<InternalError>, "InternalError shape");
static_assert(
    std::is_same<decltype(std::declval<ZipException&>() = std::declval<const ZipException&>()),
                 ZipException&>::value,
    "assignment returns the assigned object");
// InternalError needs its own check: an operator that returned the base's reference would still
// compile in ordinary use, but is_same accepts only InternalError&.
static_assert(
    std::is_same<decltype(std::declval<InternalError&>() = std::declval<const InternalError&>()),
                 InternalError&>::value,
    "assignment returns the assigned object");
static_assert(
    std::is_same<decltype(std::declval<const ZipException&>().what()), const char*>::value,
    "what() is const and yields const char*");

// The protected default constructors, reached through subclasses.
struct DefaultZipException : ZipException {};
struct DefaultInternalError : InternalError {};
static_assert(std::is_default_constructible<DefaultZipException>::value, "protected, not private");
static_assert(std::is_default_constructible<DefaultInternalError>::value, "protected, not private");

// ---------------------------------------------------------------------------
// Exception members.

TEST(ExceptionMembers, DefaultConstructedMessageIsEmptyNotNull) {
    DefaultZipException zip;
    DefaultInternalError internal;
    // The casts give both addresses one type, which the braced list needs. They also make what()
    // run through std::exception, the way a general handler calls it.
    for (const std::exception* e : {static_cast<const std::exception*>(&zip),
                                    static_cast<const std::exception*>(&internal)}) {
        const char* text = e->what();
        // Null is told apart from empty text because a handler that builds a std::string from a
        // null what() has undefined behaviour.
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
    }
}

// Short texts, the library's own messages, and texts long enough to live on
// the heap (where a shallow copy would show).
const std::vector<std::string>& sample_texts() {
    // Built once, at the first call, and shared by reference afterwards. No text may contain a
    // zero byte: what() yields a C string, which would end there and no longer equal the text. The
    // ending after the 5000 letters shows up a cut message.
    static const std::vector<std::string> texts = {
        "",
        "x",
        "Cannot open file.",
        "File not found in archive",
        "qarv::pakton_ns::ZipperImpl::AddFile: Cannot open file. (cannot open '/no/such' for "
        "reading: No such file or directory)",
        std::string(5000, 'q') + " end.",
        "tab\tnew line\n\xC3\xA9 \xFF bytes",
    };
    return texts;
}

TEST(ExceptionMembers, WhatYieldsTheExactText) {
    for (const std::string& text : sample_texts()) {
        ZipException zip(text);
        InternalError internal(text);
        EXPECT_EQ(std::string(zip.what()), text);
        EXPECT_EQ(std::string(internal.what()), text);
        EXPECT_EQ(std::char_traits<char>::length(zip.what()), text.size());
    }
}

TEST(ExceptionMembers, WhatDoesNotDependOnTheArgumentAfterConstruction) {
    std::string text = std::string(300, 'a');
    ZipException zip(text);
    // Assigning the same length lets the string overwrite its buffer in place, so an exception
    // that kept a pointer to it would now show 'b's. The clear and shrink_to_fit that follow may
    // then free the buffer as well.
    text.assign(300, 'b');
    text.clear();
    text.shrink_to_fit();
    EXPECT_EQ(std::string(zip.what()), std::string(300, 'a'));
}

// ---------------------------------------------------------------------------
// Failures the library detects.

struct Failure {
    // Only labels the trace of a failing case.
    const char* name;
    std::string expected;                     // the message, with <dir> replaced
    void (*provoke)(const std::string& dir);  // must throw
};

// Replaces every "<dir>": with dir "/tmp/t", "'<dir>/absent.bin'" becomes "'/tmp/t/absent.bin'".
// The search restarts at the beginning after each replacement, so dir must not itself contain
// "<dir>", or the loop would not end.
std::string replace_dir(std::string text, const std::string& dir) {
    const std::string key = "<dir>";
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), dir);
    return text;
}

// Finish is not called: the archive is complete once the only owner goes out of scope at the end
// of this function. Callers may thus open the file as soon as it returns.
void make_archive(const std::string& path) {
    boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
    zipper->AddData("abc", 3, "present.txt", false);
}

// The provoking lambdas capture nothing, as they must convert to plain function pointers; the
// folder comes in as their argument. The first two failures leave the factory without an object,
// while the last two are thrown by a live reader or writer, which unwinding then has to destroy.
const std::vector<Failure>& failures() {
    static const std::vector<Failure> table = {
        {"open of a missing archive", "Cannot open file.",
         [](const std::string& dir) { Unzipper::OpenFile(dir + "/missing.zip", ""); }},
        {"creation in a missing folder", "Cannot create file.",
         [](const std::string& dir) { Zipper::CreateZipFile(dir + "/no/such/out.zip", ""); }},
        {"extraction of a missing entry", "File not found in archive",
         [](const std::string& dir) {
             // The archive has to exist and hold another entry, so that the failure comes from the
             // lookup of the name and not from the open.
             make_archive(dir + "/a.zip");
             char buffer[8];
             Unzipper::OpenFile(dir + "/a.zip", "")->ExtractData("absent.txt", buffer, 8);
         }},
        {"adding a missing disk file",
         "qarv::pakton_ns::ZipperImpl::AddFile: Cannot open file. (cannot open "
         "'<dir>/absent.bin' for reading: No such file or directory)",
         [](const std::string& dir) {
             // The temporary owner lives until the end of the full expression, so the throw
             // destroys a writer whose archive is still being written.
             Zipper::CreateZipFile(dir + "/b.zip", "")->AddFile(dir + "/absent.bin", "x");
         }},
    };
    return table;
}

// Each failure, provoked twice: it reaches a ZipException handler (not an
// InternalError one) as exactly a ZipException, and a std::exception handler
// with the same text.
TEST(LibraryFailures, ReachZipExceptionAndStdExceptionHandlers) {
    for (const Failure& failure : failures()) {
        SCOPED_TRACE(failure.name);
        for (bool as_std : {false, true}) {
            SCOPED_TRACE(as_std ? "caught as std::exception" : "caught as ZipException");
            // A new folder for each pass keeps the archives of one pass out of the next; its path
            // also goes into the expected text.
            TempDir dir;
            bool caught = false;
            const auto check = [&](const std::exception& e) {
                caught = true;
                // typeid on a reference to a polymorphic class gives the dynamic type, so a class
                // derived from ZipException would fail here even though the handler accepts it.
                EXPECT_EQ(typeid(e), typeid(ZipException));
                EXPECT_EQ(std::string(e.what()), replace_dir(failure.expected, dir.path()));
            };
            try {
                // In the first pass the exception goes straight to the outer handlers; in the
                // second the inner handler takes it and the outer ones see nothing. InternalError
                // must come before ZipException, its base, which would otherwise catch both.
                if (as_std) {
                    try {
                        failure.provoke(dir.path());
                    } catch (const std::exception& e) {
                        check(e);
                    }
                } else {
                    failure.provoke(dir.path());
                }
            } catch (const InternalError&) {
                ADD_FAILURE() << "an InternalError handler received a library failure";
            } catch (const ZipException& e) {
                check(e);
            }
            // Stays false when provoke returns without throwing, which no handler would notice.
            EXPECT_TRUE(caught);
            pakton_test::expect_host_clean();
        }
    }
}

// ---------------------------------------------------------------------------
// Factories.

TEST(Factories, FailureLeavesTheCallersPointerUnchanged) {
    TempDir dir;
    make_archive(dir.file("good.zip"));

    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(dir.file("good.zip"), "");
    Unzipper* const before_reader = reader.get();
    // The assignment runs only after the factory has returned, so a throw leaves the old pointer,
    // its count of 1 and the open archive as they were. The extraction below shows that the reader
    // still works.
    EXPECT_THROW(reader = Unzipper::OpenFile(dir.file("missing.zip"), ""), ZipException);
    EXPECT_EQ(reader.get(), before_reader);
    EXPECT_EQ(reader.use_count(), 1);
    char buffer[8];
    EXPECT_EQ(reader->ExtractData("present.txt", buffer, sizeof buffer), 3u);

    boost::shared_ptr<Zipper> writer = Zipper::CreateZipFile(dir.file("w.zip"), "");
    Zipper* const before_writer = writer.get();
    EXPECT_THROW(writer = Zipper::CreateZipFile(dir.file("no/such/w.zip"), ""), ZipException);
    EXPECT_EQ(writer.get(), before_writer);
    EXPECT_EQ(writer.use_count(), 1);

    boost::shared_ptr<Unzipper> empty_reader;
    EXPECT_THROW(empty_reader = Unzipper::OpenFile(dir.file("missing.zip"), ""), ZipException);
    EXPECT_FALSE(empty_reader);

    // Only the two successful opens hold handles.
    EXPECT_EQ(pakton_test::host_counters().open_handles, 2);
    // Both owners are released by hand because the host check comes before the end of the scope,
    // where they would otherwise still hold their handles.
    reader.reset();
    writer.reset();
    pakton_test::expect_host_clean();
}

TEST(Factories, ANotAZipFileIsRefusedAndClosed) {
    TempDir dir;
    pakton_test::write_file(dir.file("plain.txt"), "this is not an archive at all");
    // Unlike a missing file, this one can be opened and is refused for its content, so the failing
    // factory has a handle to give back.
    EXPECT_THROW(Unzipper::OpenFile(dir.file("plain.txt"), ""), ZipException);
    pakton_test::expect_host_clean();
}

// The second argument is never read: any value gives the same result, and
// the result is the only owner. A writer replaces a longer file in its way
// with the same bytes as with "", a reader reads the same entries, and a
// missing archive is refused with the same message.
TEST(Factories, ResultIsTheOnlyOwnerWhateverTheSecondArgument) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    const std::string missing = dir.file("missing.zip");
    const std::string text = pakton_test::words(3000, 2);
    // ASSERT_TRUE needs a function returning void, and it leaves only this lambda, not the test.
    // The writer is destroyed on return, which completes the archive before it is read back.
    const auto write = [&](const std::string& to, const std::string& reserved) {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(to, reserved);
        ASSERT_TRUE(zipper);
        EXPECT_EQ(zipper.use_count(), 1);
        zipper->AddData("hello", 5, "h.txt", true);
        zipper->AddData(text.data(), static_cast<unsigned int>(text.size()), "b.txt", false);
    };
    write(dir.file("reference.zip"), "");
    // The comparison with later archives needs output that depends on the entries alone, not on
    // the path or the moment of writing.
    const std::string expected = pakton_test::read_file(dir.file("reference.zip"));
    // The explicit length 3 keeps the zero byte inside "a\0b", which a plain literal would cut to
    // "a". The last two values are paths the test really uses, one of an existing archive and one
    // of an absent file.
    const std::vector<std::string> reserved = {
        "",   "password", std::string(1000, '\xFF'), std::string("a\0b", 3), std::string(300, 'r'),
        path, missing};
    for (size_t i = 0; i < reserved.size(); ++i) {
        SCOPED_TRACE(i);
        // The seed i + 1 gives each pass different old content. Bytes left over from it would make
        // the file longer than expected, or different.
        pakton_test::write_file(path, pakton_test::noise(100000, static_cast<uint32_t>(i + 1)));
        write(path, reserved[i]);
        EXPECT_EQ(pakton_test::read_file(path), expected);
        {
            // The inner scope closes the reader before the host check at the end of the pass.
            boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(path, reserved[i]);
            ASSERT_TRUE(unzipper);
            EXPECT_EQ(unzipper.use_count(), 1);
            EXPECT_EQ(pakton_test::extract_data(*unzipper, "h.txt", 16).bytes, "hello");
            EXPECT_EQ(pakton_test::extract_data(*unzipper, "b.txt", 4000).bytes, text);
            EXPECT_EQ(pakton_test::extract_data(*unzipper, "missing", 16).message,
                      pakton_test::kNotFound);
        }
        EXPECT_EQ(pakton_test::thrown_by([&] { Unzipper::OpenFile(missing, reserved[i]); }),
                  pakton_test::kCannotOpenArchive);
        pakton_test::expect_host_clean();
    }
}

}  // namespace
