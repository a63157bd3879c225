// Names of the host file service's operations, in the order of
// dorane_Operation, for the traces of fault sweeps. Free of GoogleTest and of
// the stand-in's headers: the fuzz targets and the adapter's own test use it.
#ifndef PAKTON_TEST_OPERATION_NAMES_HPP
#define PAKTON_TEST_OPERATION_NAMES_HPP

namespace pakton_test {

inline constexpr const char* kOperationNames[] = {"open", "read", "write", "tell", "seek", "close"};
inline constexpr int kOperationCount = sizeof kOperationNames / sizeof kOperationNames[0];

inline const char* operation_name(int op) {
    return op >= 0 && op < kOperationCount ? kOperationNames[op] : "?";
}

}  // namespace pakton_test

#endif  // PAKTON_TEST_OPERATION_NAMES_HPP
