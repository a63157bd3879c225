// The fixed texts that pakton's operations throw, as the tests expect them.
// Written out here by hand, not taken from the library's sources, so that a
// typing error in the library fails a test instead of being copied into it.
// Free of GoogleTest: the fuzz targets use it too.
#ifndef PAKTON_TEST_EXPECTED_MESSAGES_HPP
#define PAKTON_TEST_EXPECTED_MESSAGES_HPP

#include <string>
#include <vector>

namespace pakton_test {

// Unzipper::OpenFile.
inline constexpr char kCannotOpenArchive[] = "Cannot open file.";
// ExtractData and ExtractFile.
inline constexpr char kNotFound[] = "File not found in archive";
inline constexpr char kCannotOpenEntry[] = "Found file in archive, but could not open it.";
inline constexpr char kReadEntryError[] = "Error while reading file from archive.";
inline constexpr char kCrcError[] = "CRC error reading file from archive.";
inline constexpr char kUnknownError[] = "Unknown error";
// ExtractFile only.
inline constexpr char kCannotCreateOutput[] = "Cannot create output file.";
inline constexpr char kWriteOutputError[] = "Error writing output file.";
// ExtractEntryTo only.
inline constexpr char kNoSuchEntryIndex[] = "No entry at that index in archive.";

// Zipper::CreateZipFile.
inline constexpr char kCannotCreateArchive[] = "Cannot create file.";
// AddData and AddFile.
inline constexpr char kCreateEntry[] = "Can't create file in archive.";
inline constexpr char kWriteEntry[] = "Can't write to file in archive.";
inline constexpr char kCloseEntry[] = "Can't close file in archive.";
// Every adding call once an earlier one reported a failed write.
inline constexpr char kWriterFailed[] = "Archive damaged by an earlier failed write.";
// Zipper::Finish; and every adding call and a second Finish after it.
inline constexpr char kCannotFinishArchive[] = "Can't finish archive.";
inline constexpr char kArchiveFinished[] = "Archive already finished.";
// AddFile only: the disk side. A failed open carries the host's own text
// between the prefix and a closing parenthesis.
inline constexpr char kAddFileOpenPrefix[] =
    "qarv::pakton_ns::ZipperImpl::AddFile: Cannot open file. (";
inline constexpr char kSeekEndError[] = "Cannot seek end of file.";
inline constexpr char kSeekBeginError[] = "Cannot seek beginning of file.";
inline constexpr char kReadDiskError[] = "Error reading file from disk.";
inline constexpr char kCloseDiskError[] = "Error closing file.";
inline constexpr char kNotRegularFile[] = "Not a regular file.";

// What each operation may throw, all of it.
inline const std::vector<std::string>& open_messages() {
    static const std::vector<std::string> m = {kCannotOpenArchive};
    return m;
}
inline const std::vector<std::string>& extract_data_messages() {
    static const std::vector<std::string> m = {kNotFound, kCannotOpenEntry, kReadEntryError,
                                               kCrcError, kUnknownError};
    return m;
}
inline const std::vector<std::string>& extract_file_messages() {
    static const std::vector<std::string> m = [] {
        std::vector<std::string> all = extract_data_messages();
        all.insert(all.end(), {kCannotCreateOutput, kWriteOutputError});
        return all;
    }();
    return m;
}
inline const std::vector<std::string>& create_messages() {
    static const std::vector<std::string> m = {kCannotCreateArchive};
    return m;
}
inline const std::vector<std::string>& add_data_messages() {
    static const std::vector<std::string> m = {kCreateEntry, kWriteEntry, kCloseEntry};
    return m;
}
// Without the open's message, which is matched by add_file_open_message().
inline const std::vector<std::string>& add_file_messages() {
    static const std::vector<std::string> m = [] {
        std::vector<std::string> all = add_data_messages();
        all.insert(all.end(), {kSeekEndError, kSeekBeginError, kReadDiskError, kCloseDiskError,
                               kNotRegularFile});
        return all;
    }();
    return m;
}

// AddFile's message for a failed open whose host text is `host_text`.
inline std::string add_file_open_message(const std::string& host_text) {
    return kAddFileOpenPrefix + host_text + ")";
}
// Whether `message` has the form of AddFile's failed-open message.
inline bool is_add_file_open_message(const std::string& message) {
    const std::string prefix = kAddFileOpenPrefix;
    return message.size() > prefix.size() && message.compare(0, prefix.size(), prefix) == 0 &&
           message.back() == ')';
}

inline bool is_one_of(const std::vector<std::string>& messages, const std::string& message) {
    for (const std::string& m : messages)
        if (m == message) return true;
    return false;
}

}  // namespace pakton_test

#endif  // PAKTON_TEST_EXPECTED_MESSAGES_HPP
