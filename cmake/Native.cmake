# The native Linux build: only the Windows-free core, its tests and the fuzzers.
if(KELVARIN_SANITIZE OR KELVARIN_FUZZ)
  set(KELVARIN_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(kelvarin_common INTERFACE ${KELVARIN_SAN_FLAGS})
  target_link_options(kelvarin_common INTERFACE ${KELVARIN_SAN_FLAGS})
endif()
if(KELVARIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KELVARIN_FUZZ needs clang (libFuzzer)")
  endif()
  # Coverage instrumentation for the code under test; the fuzzer main is linked per target.
  target_compile_options(kelvarin_common INTERFACE -fsanitize=fuzzer-no-link)
endif()
