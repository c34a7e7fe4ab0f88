# The fixture component kit: made at build time by tools/make-kit from
# tests/kit/source into <tests binary folder>/kit, so a test executable finds
# it beside itself (<exe folder>\kit\v1\...) and the loopback server serves it
# (tests/servers/with-server --kit; KELVARIN_TEST_KIT_URL). The Wine sandbox
# cannot run the host's archivers, hence a build step. Included from
# tests/CMakeLists.txt after the test targets exist.
#
# A stand-in program goes into the kit with one line in kit.json's
# "standins" ("<path in the source>": "<name>.exe"); the kit then waits for
# that stand-in's build (target standin_<name>, or standin_<name in lower case>).
find_program(KELVARIN_7ZZ NAMES 7zz 7z DOC "The host's 7z archiver (Debian package 7zip)")
find_program(KELVARIN_WIMLIB NAMES wimlib-imagex DOC "wimlib-imagex (Debian package wimtools)")
# The kit's EFI loader (GRUB, Debian's grub-efi-amd64-bin) and the FAT image
# that carries it on an ISO (mtools); without them those stay placeholders.
find_program(KELVARIN_GRUB_MKSTANDALONE NAMES grub-mkstandalone DOC "grub-mkstandalone (Debian package grub-common)")
find_program(KELVARIN_MFORMAT NAMES mformat DOC "mformat (Debian package mtools)")
set(KELVARIN_KIT_DIR ${CMAKE_CURRENT_BINARY_DIR}/kit)
set(_kv_kit_src ${CMAKE_CURRENT_SOURCE_DIR}/kit/source)

if(WIN32 AND KELVARIN_7ZZ AND KELVARIN_WIMLIB AND Python3_EXECUTABLE)
  file(GLOB_RECURSE _kv_kit_inputs CONFIGURE_DEPENDS ${_kv_kit_src}/*)
  set(_kv_kit_deps)
  file(READ ${_kv_kit_src}/kit.json _kv_kit_json)
  string(JSON _kv_standins ERROR_VARIABLE _kv_err GET "${_kv_kit_json}" standins)
  if(NOT _kv_err)
    string(JSON _kv_n LENGTH "${_kv_standins}")
    if(_kv_n GREATER 0)
      math(EXPR _kv_last "${_kv_n} - 1")
      foreach(i RANGE ${_kv_last})
        string(JSON _kv_key MEMBER "${_kv_standins}" ${i})
        string(JSON _kv_file GET "${_kv_standins}" "${_kv_key}")
        get_filename_component(_kv_name "${_kv_file}" NAME_WE)
        # A stand-in's target is named after its source (standin_partassist)
        # while its output keeps the tool's spelling (PartAssist.exe).
        string(TOLOWER "${_kv_name}" _kv_lower)
        foreach(_kv_target standin_${_kv_name} standin_${_kv_lower})
          if(TARGET ${_kv_target})
            list(APPEND _kv_kit_deps ${_kv_target} $<TARGET_FILE:${_kv_target}>)
            break()
          endif()
        endforeach()
      endforeach()
    endif()
  endif()
  set(_kv_kit_efi)
  if(KELVARIN_GRUB_MKSTANDALONE)
    list(APPEND _kv_kit_efi --grub-mkstandalone ${KELVARIN_GRUB_MKSTANDALONE})
  endif()
  if(KELVARIN_MFORMAT)
    get_filename_component(_kv_mtools_dir ${KELVARIN_MFORMAT} DIRECTORY)
    list(APPEND _kv_kit_efi --mtools-dir ${_kv_mtools_dir})
  endif()
  add_custom_command(
    OUTPUT ${KELVARIN_KIT_DIR}/v1/update.json
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make-kit ${_kv_kit_src} ${KELVARIN_KIT_DIR}
            --standins ${CMAKE_CURRENT_BINARY_DIR}/standins --sevenzip ${KELVARIN_7ZZ} --wimlib ${KELVARIN_WIMLIB} ${_kv_kit_efi}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-kit ${CMAKE_SOURCE_DIR}/src/shell/ServiceSettings.h ${_kv_kit_inputs}
            ${_kv_kit_deps}
    COMMENT "Making the fixture component kit"
    VERBATIM)
  add_custom_target(fixture_kit ALL DEPENDS ${KELVARIN_KIT_DIR}/v1/update.json)
  foreach(t online_tests shell_tests usbmaker_tests)
    if(TARGET ${t})
      add_dependencies(${t} fixture_kit)
    endif()
  endforeach()
  # The kit itself against the inner paths and fingerprints the program relies on.
  add_test(NAME kit_check
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kit/check-kit ${KELVARIN_KIT_DIR}
                   --sevenzip ${KELVARIN_7ZZ} --wimlib ${KELVARIN_WIMLIB})
elseif(WIN32)
  message(WARNING "7zz, wimlib-imagex or python3 not found: the fixture kit is not made")
endif()
