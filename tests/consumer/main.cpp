// Checks the header's version macros against the version its build was
// given (PAKTON_EXPECTED_VERSION, from the CMake package or pkg-config).
// Creates an archive with pakton, releases it, opens it again and extracts
// every entry, checking each byte; then checks that a failure arrives as a
// std::exception with the library's text.
// usage: consumer FOLDER   (the archive and files are made inside FOLDER)
#include <pakton.hpp>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

int fail(const std::string& what) {
    std::cerr << "consumer: " << what << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: consumer FOLDER");
    const std::string version = std::to_string(PAKTON_VERSION_MAJOR) + "." +
                                std::to_string(PAKTON_VERSION_MINOR) + "." +
                                std::to_string(PAKTON_VERSION_PATCH);
    if (version != PAKTON_EXPECTED_VERSION || version != PAKTON_VERSION_STRING)
        return fail("the header says version " + version +
                    " (" PAKTON_VERSION_STRING "), the package " PAKTON_EXPECTED_VERSION);
    if (PAKTON_VERSION !=
        PAKTON_VERSION_MAJOR * 10000 + PAKTON_VERSION_MINOR * 100 + PAKTON_VERSION_PATCH)
        return fail("PAKTON_VERSION does not combine the three parts");
    const std::string folder = argv[1];
    const std::string archive = folder + "/consumer.zip";
    const std::string input = folder + "/input.txt";

    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i * 7);
    std::ofstream(input.c_str(), std::ios::binary) << text;

    try {
        {
            boost::shared_ptr<Zipper> zip = Zipper::CreateZipFile(archive, "");
            zip->AddData(text.data(), static_cast<unsigned int>(text.size()), "text.txt", false);
            zip->AddData(binary.data(), static_cast<unsigned int>(binary.size()), "dir/stored.bin",
                         true);
            zip->AddFile(input, "from-disk.txt");
        }  // the last owner lets go: the archive is finished

        boost::shared_ptr<Unzipper> unzip = Unzipper::OpenFile(archive, "");
        std::vector<char> buffer(text.size() + 1);
        unsigned int got =
            unzip->ExtractData("TEXT.TXT", buffer.data(), static_cast<unsigned int>(buffer.size()));
        if (std::string(buffer.data(), got) != text) return fail("text.txt differs");
        got = unzip->ExtractData("dir/stored.bin", buffer.data(),
                                 static_cast<unsigned int>(buffer.size()));
        if (std::string(buffer.data(), got) != binary) return fail("dir/stored.bin differs");
        unzip->ExtractFile("from-disk.txt", folder + "/copy.txt");
        if (slurp(folder + "/copy.txt") != text) return fail("from-disk.txt differs");

        try {
            unzip->ExtractData("missing", buffer.data(), 1);
            return fail("a missing entry was found");
        } catch (const std::exception& e) {
            if (std::string(e.what()) != "File not found in archive")
                return fail(std::string("unexpected message: ") + e.what());
        }
    } catch (const ZipException& e) {
        return fail(std::string("ZipException: ") + e.what());
    }
    std::cout << "consumer: pakton " << version << ", round trip of 3 entries passed\n";
    return 0;
}
