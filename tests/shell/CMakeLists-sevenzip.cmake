# The archive tests of shell_tests: the archive library beside the test
# executable (as the program ships it, "7za.dll") and the fixture archives,
# made at build time with the host's archiver because the Wine sandbox cannot
# run it. Included from tests/CMakeLists.txt after the test targets exist.
if(WIN32 AND TARGET shell_tests)
  # The same library the program carries (cmake/Resources.cmake).
  add_custom_command(TARGET shell_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KELVARIN_7Z_DLL} $<TARGET_FILE_DIR:shell_tests>/7za.dll)

  find_program(KELVARIN_7ZZ NAMES 7zz 7z DOC "The host's 7z archiver (Debian package 7zip)")
  if(KELVARIN_7ZZ)
    # The fixtures sit in the binary folder of this directory, which is where
    # shell_tests is built; the stamp keeps them from being remade on every build.
    set(_kv_7z_script ${CMAKE_CURRENT_SOURCE_DIR}/shell/SevenZipFixtures.py)
    set(_kv_7z_out ${CMAKE_CURRENT_BINARY_DIR}/sevenzip)
    add_custom_command(
      OUTPUT ${_kv_7z_out}.stamp
      COMMAND ${Python3_EXECUTABLE} ${_kv_7z_script} ${KELVARIN_7ZZ} ${_kv_7z_out}
      COMMAND ${CMAKE_COMMAND} -E touch ${_kv_7z_out}.stamp
      DEPENDS ${_kv_7z_script}
      COMMENT "Making the 7z test fixtures"
      VERBATIM)
    add_custom_target(sevenzip_fixtures DEPENDS ${_kv_7z_out}.stamp)
    add_dependencies(shell_tests sevenzip_fixtures)
  else()
    message(WARNING "7zz not found: the 7z fixtures are not made and the archive tests will fail")
  endif()
endif()
