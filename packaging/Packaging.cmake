# What `cmake --install` puts where, and the Debian package that CPack makes
# of it (`cpack -G DEB` in the build folder). The version is the project's.
include(GNUInstallDirs)

set(QV_PACKAGE_MAINTAINER "qv-team26 <qv-team26@users.noreply.github.com>"
    CACHE STRING "Maintainer named in the Debian package")
set(QV_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(QV_GENERATED_DOC_DIR ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS quenvadrix quenvadrix-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages: the version filled in, then compressed as Debian wants them.
set(QV_MAN_PAGES)
foreach(page quenvadrix quenvadrix-pack)
  configure_file(${QV_PACKAGING_DIR}/man/${page}.1.in ${QV_GENERATED_DOC_DIR}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${QV_GENERATED_DOC_DIR}/${page}.1.gz
    COMMAND gzip -9 -n -c ${QV_GENERATED_DOC_DIR}/${page}.1 > ${QV_GENERATED_DOC_DIR}/${page}.1.gz
    DEPENDS ${QV_GENERATED_DOC_DIR}/${page}.1
    VERBATIM)
  list(APPEND QV_MAN_PAGES ${QV_GENERATED_DOC_DIR}/${page}.1.gz)
endforeach()
configure_file(${QV_PACKAGING_DIR}/changelog.in ${QV_GENERATED_DOC_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${QV_GENERATED_DOC_DIR}/changelog.gz
  COMMAND gzip -9 -n -c ${QV_GENERATED_DOC_DIR}/changelog > ${QV_GENERATED_DOC_DIR}/changelog.gz
  DEPENDS ${QV_GENERATED_DOC_DIR}/changelog
  VERBATIM)
add_custom_target(man_pages ALL DEPENDS ${QV_MAN_PAGES} ${QV_GENERATED_DOC_DIR}/changelog.gz)

# The copyright file in Debian's machine-readable form, with the license text.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE QV_LICENSE_TEXT)
string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" QV_LICENSE_BODY "${QV_LICENSE_TEXT}")
string(REGEX REPLACE "\n$" "" QV_LICENSE_BODY "${QV_LICENSE_BODY}")
string(REGEX REPLACE "\n\n" "\n.\n" QV_LICENSE_BODY "${QV_LICENSE_BODY}")
string(REGEX REPLACE "\n" "\n " QV_LICENSE_BODY "${QV_LICENSE_BODY}")
file(WRITE ${QV_GENERATED_DOC_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: quenvadrix

Files: *
Copyright: 2026 qv-team26
License: Expat
 ${QV_LICENSE_BODY}
")

install(FILES ${QV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QV_PACKAGING_DIR}/completion/quenvadrix ${QV_PACKAGING_DIR}/completion/quenvadrix-pack
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${QV_GENERATED_DOC_DIR}/copyright ${QV_GENERATED_DOC_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenvadrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpacker and packer for ZWR4 game resource archives")
set(CPACK_PACKAGE_DESCRIPTION
"quenvadrix extracts the files of ZWR4 game resource archives (stored or
zlib-compressed entries) byte-exact below the current directory, with a clear
word for every entry that is damaged. It never writes outside the current
directory or through a symbolic link, whatever the archive holds.
quenvadrix-pack creates, lists and verifies such archives.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)

if(QV_BUILD_TESTS)
  add_test(NAME install_tree
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
  add_test(NAME man_pages
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/man_pages_test.sh
      ${QV_GENERATED_DOC_DIR}/quenvadrix.1 ${QV_GENERATED_DOC_DIR}/quenvadrix-pack.1)
  set_tests_properties(man_pages PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME bash_completion
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/completion_test.sh
      ${PROJECT_SOURCE_DIR}/packaging/completion/quenvadrix-pack $<TARGET_FILE:quenvadrix-pack>)
  set_tests_properties(install_tree man_pages bash_completion PROPERTIES LABELS e2e)
endif()
