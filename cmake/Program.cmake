# The program: Kelvarin.exe over the top layer. Its generated resources (the
# carried support files and their built-in hashes) are read by the shell.
add_dependencies(kelvarin_shell kelvarin_generated)
target_include_directories(kelvarin_shell PRIVATE ${CMAKE_BINARY_DIR}/generated)

enable_language(RC)
add_executable(Kelvarin WIN32
  ${CMAKE_SOURCE_DIR}/src/shell/Main_win.cpp
  ${CMAKE_SOURCE_DIR}/src/resources/Kelvarin.rc
  ${CMAKE_BINARY_DIR}/generated/Resources.rc)
add_dependencies(Kelvarin kelvarin_generated)
# The disks are reached through the system's own calls (src/disks/DiskCalls.h).
target_link_libraries(Kelvarin PRIVATE kelvarin_shell kelvarin_diskcalls_system)
target_compile_options(Kelvarin PRIVATE ${KELVARIN_WARNINGS})
if(NOT MSVC)
  target_link_options(Kelvarin PRIVATE -municode ${KELVARIN_STATIC_LINK})
  # A release carries no symbols: the static runtime's debug sections were
  # half the file, and Wine reads every section of an image at each start.
  target_link_options(Kelvarin PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
endif()
set_target_properties(Kelvarin PROPERTIES OUTPUT_NAME Kelvarin)
