# The program: Kelvarin.exe over the top layer. Its generated resources (the
# carried support files and their built-in hashes) are read by the shell.
add_dependencies(kelvarin_shell kelvarin_generated)
target_include_directories(kelvarin_shell PRIVATE ${CMAKE_BINARY_DIR}/generated)

enable_language(RC)

# kelvarin_add_program(<target> <disk call table>): the program's executable
# <target>.exe, reaching the disks through the given table of system calls
# (src/disks/DiskCalls.h): the system's for Kelvarin.exe; the disk-image
# world's for the demo program (tests/demo), which runs on the world's disks.
function(kelvarin_add_program target diskcalls)
  add_executable(${target} WIN32
    ${CMAKE_SOURCE_DIR}/src/shell/Main_win.cpp
    ${CMAKE_SOURCE_DIR}/src/resources/Kelvarin.rc
    ${CMAKE_BINARY_DIR}/generated/Resources.rc)
  add_dependencies(${target} kelvarin_generated)
  target_link_libraries(${target} PRIVATE kelvarin_shell ${diskcalls})
  target_compile_options(${target} PRIVATE ${KELVARIN_WARNINGS})
  if(NOT MSVC)
    target_link_options(${target} PRIVATE -municode ${KELVARIN_STATIC_LINK})
    # A release carries no symbols: the static runtime's debug sections were
    # half the file, and Wine reads every section of an image at each start.
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${target})
endfunction()

# The disks are reached through the system's own calls.
kelvarin_add_program(Kelvarin kelvarin_diskcalls_system)
