# Install rules and packaging: `cmake --install` lays out the program (and, on
# Linux, its manual page); `cpack` packs that layout as a .deb on Linux and
# as a .zip for Windows.
include(GNUInstallDirs)

if(WIN32)
    # The ZIP's root holds KNITPACK.EXE itself, so it can be copied straight
    # onto the first disk of a set.
    install(TARGETS knitpack knitslice knitinfo RUNTIME DESTINATION .)
else()
    install(TARGETS knitpack knitslice knitinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/knitpack.1 ${PROJECT_SOURCE_DIR}/docs/knitslice.1
                  ${PROJECT_SOURCE_DIR}/docs/knitinfo.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME knitpack)
# CPack would otherwise make the version 1.2.0 (or 1.2.1) from its parts.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KNITPACK")
set(CPACK_PACKAGE_CONTACT "KNITPACK developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "restore one file from its slice set")
set(CPACK_PACKAGE_DESCRIPTION
    "KNITPACK joins a slice set (BIG.D00, BIG.D01, ...) back into the file it was\
 cut from, with the original's times and read-only attribute, asking for each\
 disk in turn when the slices are on a removable drive.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    find_program(KNITPACK_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(KNITPACK_DPKG_SHLIBDEPS)
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    else()
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
    endif()
endif()

include(CPack)
