// The virtual slots of the archive classes, in the order programs built
// against each version call them: the members added in 1.2 and 1.3 come after
// the destructor, so that every earlier slot stays where it was. Read from
// pointers to the virtual members, which in the Itanium C++ ABI (gcc on
// Linux, MinGW on Windows) hold one plus the slot's byte offset.
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "pakton.hpp"

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::Zipper;

namespace {

template <typename MemberPointer>
long slot_of(MemberPointer member) {
    struct {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } raw;
    static_assert(sizeof raw == sizeof member, "an Itanium C++ ABI member pointer");
    memcpy(&raw, &member, sizeof raw);
    if ((raw.pointer & 1) == 0) return -1;  // not virtual
    return static_cast<long>((raw.pointer - 1) / sizeof(void*));
}

TEST(VirtualSlots, StayWhereEachVersionPutThem) {
    // Slots 2 and 3 are the destructors (complete and deleting).
    EXPECT_EQ(slot_of(&Unzipper::ExtractData), 0);
    EXPECT_EQ(slot_of(&Unzipper::ExtractFile), 1);
    EXPECT_EQ(slot_of(&Unzipper::EntryNames), 4);      // 1.2
    EXPECT_EQ(slot_of(&Unzipper::EntrySize), 5);       // 1.2
    EXPECT_EQ(slot_of(&Unzipper::ExtractTo), 6);       // 1.3
    EXPECT_EQ(slot_of(&Unzipper::Entries), 7);         // 1.3
    EXPECT_EQ(slot_of(&Unzipper::ExtractEntryTo), 8);  // 1.3
    EXPECT_EQ(slot_of(&Zipper::AddData), 0);
    EXPECT_EQ(slot_of(&Zipper::AddFile), 1);
    EXPECT_EQ(slot_of(&Zipper::AddFrom), 4);  // 1.3
    EXPECT_EQ(slot_of(&Zipper::Finish), 5);   // 1.3
}

}  // namespace
