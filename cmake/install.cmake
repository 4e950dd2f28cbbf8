# Install rules and packaging: `cmake --install` lays out the three programs
# (and, on Linux, their manual pages, copyright and changelog); `cpack` packs
# that layout as a .deb on Linux and as a .zip for Windows.
include(GNUInstallDirs)

# Whatever the installing user's umask, the package's folders are 755.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# The package's version comes from the project; the changelog must describe it.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog knitpack_changelog_top
     LIMIT_COUNT 1)
if(NOT knitpack_changelog_top MATCHES "^knitpack \\(([^)]*)\\) "
   OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/debian/changelog begins with \"${knitpack_changelog_top}\"; "
                        "its first entry must be for version ${PROJECT_VERSION}")
endif()

set(KNITPACK_PACKAGE_FILES ${PROJECT_BINARY_DIR}/package-files)
if(WIN32)
    # The ZIP's root holds KNITPACK.EXE itself, so it can be copied straight
    # onto the first disk of a set.
    install(TARGETS knitpack knitslice knitinfo RUNTIME DESTINATION .)
    # Beside it the README and the licence as DOS text files, for Notepad.
    foreach(pair "README.md;README.TXT" "LICENSE;LICENSE.TXT")
        list(GET pair 0 source)
        list(GET pair 1 name)
        file(READ ${PROJECT_SOURCE_DIR}/${source} text)
        string(REPLACE "\r\n" "\n" text "${text}")
        string(REPLACE "\n" "\r\n" text "${text}")
        file(WRITE ${KNITPACK_PACKAGE_FILES}/${name} "${text}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                     ${PROJECT_SOURCE_DIR}/${source})
        install(FILES ${KNITPACK_PACKAGE_FILES}/${name} DESTINATION .)
    endforeach()
else()
    install(TARGETS knitpack knitslice knitinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Debian installs the manual page and the changelog compressed, without
    # a name or time stamp in the gzip header, so a rebuild is identical.
    find_program(KNITPACK_GZIP gzip REQUIRED)
    set(compressed "")
    foreach(source docs/knitpack.1 docs/knitslice.1 docs/knitinfo.1
                   packaging/debian/changelog)
        get_filename_component(name ${source} NAME)
        set(output ${KNITPACK_PACKAGE_FILES}/${name}.gz)
        add_custom_command(OUTPUT ${output}
            COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source}
                    ${KNITPACK_PACKAGE_FILES}/${name}
            COMMAND ${KNITPACK_GZIP} -9nf ${KNITPACK_PACKAGE_FILES}/${name}
            DEPENDS ${PROJECT_SOURCE_DIR}/${source}
            COMMENT "Compressing ${source}"
            VERBATIM)
        list(APPEND compressed ${output})
    endforeach()
    add_custom_target(knitpack_package_files ALL DEPENDS ${compressed})
    install(FILES ${KNITPACK_PACKAGE_FILES}/knitpack.1.gz ${KNITPACK_PACKAGE_FILES}/knitslice.1.gz
                  ${KNITPACK_PACKAGE_FILES}/knitinfo.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
                  ${KNITPACK_PACKAGE_FILES}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(KNITPACK_MAINTAINER "The KNITPACK developers <knitpack@example.org>"
    CACHE STRING "Maintainer of the packages: a name and a mail address")

set(CPACK_PACKAGE_NAME knitpack)
# CPack would otherwise make the version 1.2.0 (or 1.2.1) from its parts.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KNITPACK developers")
set(CPACK_PACKAGE_CONTACT "${KNITPACK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "restore one file from its slice set, make and check sets")
# Lines of at most 80 characters: the .deb shows them as they are.
set(CPACK_PACKAGE_DESCRIPTION
"KNITPACK joins a slice set (BIG.D00, BIG.D01, ... up to BIG.D99) back into
the file it was cut from, with the original's times and read-only attribute.
The source may be the folder holding the set, its first slice or the original
file's name. When the slices are on a removable drive, one per disk, it asks
for each disk in turn and recognises a wrong disk.

knitslice cuts a file into such a set, into a folder or disk by disk.
knitinfo shows a set and tells whether knitpack can restore it whole, or
what stops it, writing nothing.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KNITPACK_MAINTAINER}")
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
