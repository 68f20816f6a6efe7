# The Depends of the shared library's package, as dpkg-shlibdeps reads them
# off the built library, for the package made without CPack's own scan
# (which would add ldconfig to the maintainer scripts). It runs at CPack
# time, where no binary folder is set: its work folder is given, in the
# build folder.
function(library_depends library work out)
  file(MAKE_DIRECTORY ${work}/debian)
  file(WRITE ${work}/debian/control "Source: upwrap\n\nPackage: libupwrap\nArchitecture: any\n")
  execute_process(COMMAND dpkg-shlibdeps -O "${library}" WORKING_DIRECTORY ${work}
                  OUTPUT_VARIABLE said ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR NOT said MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps could not read the dependencies of ${library}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
