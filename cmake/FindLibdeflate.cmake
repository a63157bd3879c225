# Finds libdeflate (whole-buffer Deflate compression and decompression, and
# a fast CRC-32). Provides the imported target Libdeflate::Libdeflate.
find_path(Libdeflate_INCLUDE_DIR NAMES libdeflate.h)
find_library(Libdeflate_LIBRARY NAMES deflate libdeflate)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libdeflate REQUIRED_VARS Libdeflate_LIBRARY Libdeflate_INCLUDE_DIR)

if(Libdeflate_FOUND AND NOT TARGET Libdeflate::Libdeflate)
  add_library(Libdeflate::Libdeflate UNKNOWN IMPORTED)
  set_target_properties(Libdeflate::Libdeflate PROPERTIES
    IMPORTED_LOCATION "${Libdeflate_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Libdeflate_INCLUDE_DIR}")
  # Linked through a DLL's import library, the header declares its
  # functions imported.
  if(Libdeflate_LIBRARY MATCHES "\\.dll\\.a$")
    set_property(TARGET Libdeflate::Libdeflate PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBDEFLATE_DLL)
  endif()
endif()
mark_as_advanced(Libdeflate_INCLUDE_DIR Libdeflate_LIBRARY)
