# What an install puts where, and the packages CPack makes of it: a Debian
# package on this system, a zip for Windows.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME upwrap)
set(CPACK_PACKAGE_VENDOR "the upwrap developers")
set(upwrap_summary "make ORVANE upload files for store-and-forward packet radio")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # A folder to unpack anywhere: the three programs, every text in the
  # system's own line ends, the manual pages rendered, and the library.
  find_program(UPWRAP_GROFF groff REQUIRED)
  set(text_dir ${PROJECT_BINARY_DIR}/text)
  set(texts)
  foreach(page upwrap kvt kvt-spool)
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
  install(TARGETS upwrap kvt kvt-spool RUNTIME DESTINATION .)
  install(FILES ${texts} DESTINATION .)
  # For programs built with MinGW on libupwrap: the headers and the static
  # library.
  install(TARGETS libupwrap_static ARCHIVE DESTINATION lib FILE_SET HEADERS DESTINATION include)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${upwrap_summary}")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME upwrap-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS upwrap kvt kvt-spool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT programs)
  # The receiving station's units, installed and not enabled: a station
  # chooses its folder and its mode.
  install(FILES systemd/kvt-spool@.service systemd/kvt-spool-once@.service
                systemd/kvt-spool-once@.timer
          DESTINATION lib/systemd/system COMPONENT programs)
  # Debian's rules: manual pages and the changelog compressed (without a
  # time stamp, so the package is reproducible), a machine-readable
  # copyright file.
  set(UPWRAP_MAINTAINER "upwrap packager <packager@example.invalid>"
      CACHE STRING "The Debian package's Maintainer: a packager puts a real contact here")
  # The changelog's signature is the packages' Maintainer.
  configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
  set(packed ${PROJECT_BINARY_DIR}/packed)
  set(packed_files)
  foreach(source ${PROJECT_SOURCE_DIR}/man/upwrap.1 ${PROJECT_SOURCE_DIR}/man/kvt.1
                 ${PROJECT_SOURCE_DIR}/man/kvt-spool.1 ${PROJECT_SOURCE_DIR}/man/libupwrap.3
                 ${PROJECT_BINARY_DIR}/changelog)
    get_filename_component(name ${source} NAME)
    add_custom_command(
      OUTPUT ${packed}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${packed}
      COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${packed}/${name}.gz
      DEPENDS ${source}
      VERBATIM)
    list(APPEND packed_files ${packed}/${name}.gz)
  endforeach()
  add_custom_target(packed_docs ALL DEPENDS ${packed_files})
  install(FILES ${packed}/upwrap.1.gz ${packed}/kvt.1.gz ${packed}/kvt-spool.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  # The license stands in the copyright file, as Debian keeps it.
  install(FILES README.md packaging/copyright ${packed}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)

  # The library: the shared one for programs that run with it, the rest
  # (headers, the static library, the link, the CMake and pkg-config files)
  # for programs that are built with it.
  include(CMakePackageConfigHelpers)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/upwrap)
  if(TARGET libupwrap)
    install(TARGETS libupwrap EXPORT upwrap_targets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
                    NAMELINK_COMPONENT development)
  endif()
  install(TARGETS libupwrap_static EXPORT upwrap_targets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
          FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
  install(EXPORT upwrap_targets NAMESPACE upwrap:: FILE upwrapTargets.cmake
          DESTINATION ${cmake_dir} COMPONENT development)
  configure_package_config_file(cmake/upwrapConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/upwrapConfig.cmake
                                INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/upwrapConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/upwrapConfig.cmake
                ${PROJECT_BINARY_DIR}/upwrapConfigVersion.cmake
          DESTINATION ${cmake_dir} COMPONENT development)
  # pkg-config's file names the prefix the install goes to, known only when
  # it is made (cmake --install --prefix, or /usr in the packages), so that
  # pkg-config drops -I and -L where they are the system's own directories.
  set(UPWRAP_PC_PREFIX "@UPWRAP_PC_PREFIX@")
  configure_file(cmake/upwrap.pc.in ${PROJECT_BINARY_DIR}/upwrap.pc.in @ONLY)
  install(CODE "set(UPWRAP_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${PROJECT_BINARY_DIR}/upwrap.pc.in\"
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/upwrap.pc\" @ONLY)"
          COMPONENT development)
  set(package_programs upwrap)
  set(package_library libupwrap${PROJECT_VERSION_MAJOR})
  set(package_development libupwrap-dev)
  # For programmers: the library's manual page, its documentation and the
  # examples it describes.
  install(FILES ${packed}/libupwrap.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
          COMPONENT development)
  install(FILES docs/library.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_development}
          COMPONENT development)
  install(FILES examples/consumer/CMakeLists.txt examples/consumer/title.cpp
                examples/consumer/create.cpp examples/consumer/memory.cpp
                examples/consumer/versions.cpp examples/consumer/title_c.c
                examples/consumer/memory_c.c
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_development}/examples
          COMPONENT development)
  # What lintian remarks and why it stands, one line each.
  foreach(component programs library development)
    install(FILES packaging/lintian/${package_${component}}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
  endforeach()
  foreach(component library development)
    install(FILES packaging/copyright ${packed}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_${component}}
            COMPONENT ${component})
  endforeach()

  # The Python package, where Debian's python3 finds the system's modules
  # whatever its minor version (under /usr; another prefix is named by
  # PYTHONPATH).
  set(package_python python3-upwrap)
  set(python_component)
  set(UPWRAP_PYTHON_INSTALL_DIR lib/python3/dist-packages
      CACHE STRING "Where the Python module is installed, below the prefix")
  if(UPWRAP_PYTHON_DIR)
    set(python_component python)
    install(FILES ${python_built} DESTINATION ${UPWRAP_PYTHON_INSTALL_DIR}/upwrap
            COMPONENT python)
    install(FILES packaging/copyright ${packed}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_python} COMPONENT python)
  endif()

  set(CPACK_GENERATOR DEB)
  # The files are staged below DESTDIR, so the install sees /usr as its
  # prefix, as the pkg-config file must name it.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL programs library development ${python_component})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${UPWRAP_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME upwrap)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION hamradio)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
  set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
      "${upwrap_summary}
upwrap wraps a file into an upload file for the ORVANE store-and-forward
message system: a binary header of typed items (addresses, title, key words,
file kind, sizes, times and checksums) followed by the file's bytes. kvt
checks such files, from files or pipes, lists their items and takes their
bodies back out. kvt-spool is an unattended receiving station: it judges
each file that arrives in a spool folder once it is whole, keeps the body of
every accepted one and every rejected one with its reason, and logs it all.")

  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${package_library})
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
      "library for ORVANE upload files of store-and-forward packet radio
libupwrap reads, writes, finishes and checks ORVANE upload files: a binary
header of typed items followed by a file's bytes. This package holds the
shared library that programs built with it run with.")
  # Debian runs ldconfig by a trigger, not from maintainer scripts, and the
  # library's own package states which package provides it (shlibs). The
  # dependencies are read off the library when the package is made.
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
  set(control ${PROJECT_BINARY_DIR}/library-control)
  file(WRITE ${control}/triggers "activate-noawait ldconfig\n")
  file(WRITE ${control}/shlibs
       "libupwrap ${PROJECT_VERSION_MAJOR} ${package_library} (>= ${PROJECT_VERSION})\n")
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${control}/triggers ${control}/shlibs)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  if(TARGET libupwrap)
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/cpack_options.cmake
         CONTENT "include(${PROJECT_SOURCE_DIR}/cmake/library_depends.cmake)
library_depends(\"$<TARGET_FILE:libupwrap>\" \"${PROJECT_BINARY_DIR}/library-depends\"
                CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS)
")
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_options.cmake)
  endif()

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${package_development})
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${package_library} (= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
      "library for ORVANE upload files (development files)
libupwrap reads, writes, finishes and checks ORVANE upload files: a binary
header of typed items followed by a file's bytes. This package holds the
headers, the static library, and the CMake and pkg-config files to build
programs with it.")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${package_python})
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  # Bytecode made on install and removed before removal, by the system's
  # py3compile and py3clean, so that nothing is left behind.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/packaging/python3-upwrap/postinst
      ${PROJECT_SOURCE_DIR}/packaging/python3-upwrap/prerm)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3:any, ${package_library} (= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
      "Python module for ORVANE upload files of store-and-forward packet radio
upwrap checks ORVANE upload files (a binary header of typed items followed
by a file's bytes) and takes their bodies out, through libupwrap's C
interface: upwrap.check() answers what kvt --json prints as a dict, and
python3 -m upwrap prints those lines.")
  # Each package's description begins with its own synopsis line; CPack
  # would put the project's summary before each.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
  foreach(component PROGRAMS LIBRARY DEVELOPMENT PYTHON)
    set(CPACK_DEBIAN_${component}_DESCRIPTION "${CPACK_COMPONENT_${component}_DESCRIPTION}")
  endforeach()
endif()
include(CPack)
