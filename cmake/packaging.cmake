# What an install puts where, and the packages CPack makes of it: a Debian
# package on this system, a zip for Windows.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME upwrap)
set(CPACK_PACKAGE_VENDOR "the upwrap developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make ORVANE upload files for store-and-forward packet radio")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # A folder to unpack anywhere: the two programs, and every text in the
  # system's own line ends, the manual pages rendered.
  find_program(UPWRAP_GROFF groff REQUIRED)
  set(text_dir ${PROJECT_BINARY_DIR}/text)
  set(texts)
  foreach(page upwrap kvt)
    add_custom_command(
      OUTPUT ${text_dir}/${page}.txt
      COMMAND ${CMAKE_COMMAND} -DGROFF=${UPWRAP_GROFF} -DIN=${PROJECT_SOURCE_DIR}/man/${page}.1
              -DOUT=${text_dir}/${page}.txt -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1 ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
      VERBATIM)
    list(APPEND texts ${text_dir}/${page}.txt)
  endforeach()
  foreach(file README.md LICENSE)
    get_filename_component(stem ${file} NAME_WE)
    add_custom_command(
      OUTPUT ${text_dir}/${stem}.txt
      COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${file} -DOUT=${text_dir}/${stem}.txt
              -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${file} ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
      VERBATIM)
    list(APPEND texts ${text_dir}/${stem}.txt)
  endforeach()
  add_custom_target(windows_texts ALL DEPENDS ${texts})
  install(TARGETS upwrap kvt RUNTIME DESTINATION .)
  install(FILES ${texts} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME upwrap-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS upwrap kvt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Debian's rules: manual pages and the changelog compressed (without a
  # time stamp, so the package is reproducible), a machine-readable
  # copyright file.
  set(packed ${PROJECT_BINARY_DIR}/packed)
  set(packed_files)
  foreach(source man/upwrap.1 man/kvt.1 packaging/changelog)
    get_filename_component(name ${source} NAME)
    add_custom_command(
      OUTPUT ${packed}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${packed}
      COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/${source}
              ${packed}/${name}.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      VERBATIM)
    list(APPEND packed_files ${packed}/${name}.gz)
  endforeach()
  add_custom_target(packed_docs ALL DEPENDS ${packed_files})
  install(FILES ${packed}/upwrap.1.gz ${packed}/kvt.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE packaging/copyright ${packed}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(UPWRAP_MAINTAINER "upwrap packager <packager@example.invalid>"
      CACHE STRING "The Debian package's Maintainer: a packager puts a real contact here")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${UPWRAP_MAINTAINER}")
  # The synopsis is the summary above; these lines follow it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "upwrap wraps a file into an upload file for the ORVANE store-and-forward
message system: a binary header of typed items (addresses, title, key words,
file kind, sizes, times and checksums) followed by the file's bytes. kvt
checks such files, from files or pipes, lists their items and takes their
bodies back out.")
  set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
endif()
include(CPack)
