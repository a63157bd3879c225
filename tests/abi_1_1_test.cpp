// A program built against pakton 1.1's header, run against this library:
// the slots that 1.1 had (ExtractData, ExtractFile, the destructors, AddData,
// AddFile, what) must still be where 1.1 put them, so that such a program
// works unchanged, on Linux and in the Windows DLL alike. It includes the
// 1.1 header only, and no test support built with the new one.
#include "abi_1_1/pakton.hpp"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;

namespace {

// In the working directory, which is the test's build folder on every
// platform.
std::string scratch(const char* name) { return std::string("abi-1.1-") + name; }

std::string read_all(const std::string& path) {
    std::string content;
    FILE* in = fopen(path.c_str(), "rb");
    if (in == nullptr) return content;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) content.append(chunk, got);
    fclose(in);
    return content;
}

TEST(Abi11, AProgramBuiltAgainstTheOldHeaderWritesAndReads) {
    const std::string archive = scratch("a.zip");
    const std::string output = scratch("out.txt");
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(archive, "");
        zipper->AddData("stored", 6, "s.txt", true);
        zipper->AddData("deflated", 8, "d.txt", false);
        try {
            zipper->AddFile(scratch("absent"), "x");
            ADD_FAILURE() << "AddFile of a missing file succeeded";
        } catch (const ZipException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("qarv::pakton_ns::ZipperImpl::AddFile:", 0), 0u)
                << e.what();
        }
    }  // the destructor's slot finishes the archive
    boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(archive, "");
    char buffer[16];
    EXPECT_EQ(unzipper->ExtractData("S.TXT", buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer, 6), "stored");
    unzipper->ExtractFile("d.txt", output);
    EXPECT_EQ(read_all(output), "deflated");
    try {
        unzipper->ExtractData("absent", buffer, sizeof buffer);
        ADD_FAILURE() << "an absent entry was found";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "File not found in archive");
    }
    unzipper.reset();  // the deleting destructor's slot
    remove(archive.c_str());
    remove(output.c_str());
}

// A 1.1 class deriving from Unzipper, which knows nothing of the members
// added later, still builds and works through its own slots.
class OldUnzipper : public Unzipper {
public:
    unsigned int ExtractData(const std::string&, char*, unsigned int) override { return 7; }
    void ExtractFile(const std::string&, const std::string& path) override { last_ = path; }
    std::string last_;
};

TEST(Abi11, AnOldSubclassWorksThroughItsOwnSlots) {
    OldUnzipper old;
    Unzipper& base = old;
    EXPECT_EQ(base.ExtractData("x", nullptr, 0), 7u);
    base.ExtractFile("x", "path");
    EXPECT_EQ(old.last_, "path");
}

}  // namespace
