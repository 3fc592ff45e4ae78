# Install rules and packages: the POSIX program with its manual page and
# documentation (cpack: a Debian package), the Windows program with a German
# read-me and the sample (cpack: a zip).
set(TW_DOC ${PROJECT_SOURCE_DIR}/doc)

set(CPACK_PACKAGE_NAME textwechsler)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Textwechsler-Projekt")
set(CPACK_PACKAGE_CONTACT "Textwechsler-Projekt <textwechsler@example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://textwechsler.example.org")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "replace one text by another in many files at once")

if(NOT WIN32)
  # Debian keeps a package's documentation under its package name.
  set(CMAKE_INSTALL_DOCDIR "share/doc/textwechsler" CACHE PATH "Documentation root (DOCDIR)")
  include(GNUInstallDirs)

  install(TARGETS textwechsler RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Manual pages and changelogs are installed compressed, without a time stamp
  # so that the package is reproducible.
  find_program(TW_GZIP gzip REQUIRED)
  set(TW_GZIPPED)
  foreach(pair "textwechsler.1;${TW_DOC}/textwechsler.1" "changelog;${PROJECT_SOURCE_DIR}/packaging/changelog")
    list(GET pair 0 name)
    list(GET pair 1 source)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz
      COMMAND ${TW_GZIP} -9nc ${source} > ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz
      DEPENDS ${source} VERBATIM)
    list(APPEND TW_GZIPPED ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  endforeach()
  add_custom_target(tw_gzipped_docs ALL DEPENDS ${TW_GZIPPED})

  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/textwechsler.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION text)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The summary above is its first line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Textwechsler reads the text to find from a search file and the text to put
in its place from a replace file, and replaces it in every file that a file
name or wildcard mask names, optionally in a whole folder tree. Changed files
keep their encoding and are replaced safely; unchanged files are listed in a
log file. The program speaks German.")
else()
  install(TARGETS textwechsler RUNTIME DESTINATION .)
  # A Windows editor wants CR LF line ends.
  configure_file(${TW_DOC}/LIESMICH.txt ${CMAKE_CURRENT_BINARY_DIR}/LIESMICH.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LIESMICH.txt DESTINATION .)
  # The default files lie beside the program; the sample texts in a folder.
  install(FILES examples/Suchen.txt examples/Ersetzen.txt DESTINATION .)
  install(DIRECTORY examples/Texte DESTINATION Beispiel)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Textwechsler-${PROJECT_VERSION}-win64)
endif()

include(CPack)
