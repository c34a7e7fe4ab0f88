# The Windows build: the static program and the Windows-only library.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT MSVC AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "unsupported compiler")
endif()

set(KELVARIN_WIN_DEFS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX STRICT
    _WIN32_WINNT=0x0601 WINVER=0x0601 _WIN32_IE=0x0800)
target_compile_definitions(kelvarin_core PUBLIC ${KELVARIN_WIN_DEFS})

set(KELVARIN_WIN_LIBS user32 gdi32 gdiplus comctl32 comdlg32 shell32 shlwapi ole32 oleaut32
    uuid advapi32 version wininet crypt32 bcrypt msimg32 uxtheme)

if(NOT MSVC)
  # One self-contained executable: no MinGW runtime DLL beside it.
  set(KELVARIN_STATIC_LINK -static -static-libgcc -static-libstdc++)
endif()

# Our download library, loaded at run time by the download engine and carried
# in the XLDL resource. Self-contained: only the system's DLLs. The .def file
# keeps the 32-bit __stdcall names undecorated.
file(GLOB xldl_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/online/xldl/*.cpp)
add_library(xldl SHARED ${xldl_sources} ${CMAKE_SOURCE_DIR}/src/online/xldl/xldl.def)
set_target_properties(xldl PROPERTIES OUTPUT_NAME xldl PREFIX "")
target_include_directories(xldl PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(xldl PRIVATE ${KELVARIN_WIN_DEFS})
target_compile_options(xldl PRIVATE ${KELVARIN_WARNINGS})
target_link_libraries(xldl PRIVATE wininet)
if(NOT MSVC)
  target_link_options(xldl PRIVATE ${KELVARIN_STATIC_LINK})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(xldl PRIVATE -Wl,--enable-stdcall-fixup)
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Resources.cmake)
add_dependencies(kelvarin_generated xldl)

add_library(kelvarin_win STATIC ${win_sources})
add_dependencies(kelvarin_win kelvarin_generated)
target_include_directories(kelvarin_win PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(kelvarin_win PUBLIC kelvarin_core ${KELVARIN_WIN_LIBS})
target_compile_options(kelvarin_win PRIVATE ${KELVARIN_WARNINGS})
# Windows-free code reaches the platform through seams whose real side lives
# here (for example the system's facts); the two archives depend on each
# other, which CMake resolves for static libraries by repeating them.
target_link_libraries(kelvarin_core PUBLIC kelvarin_win)
set_property(TARGET kelvarin_core PROPERTY LINK_INTERFACE_MULTIPLICITY 3)

enable_language(RC)
add_executable(Kelvarin WIN32
  ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/Main_win.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/resources/Kelvarin.rc
  ${CMAKE_BINARY_DIR}/generated/Resources.rc)
add_dependencies(Kelvarin kelvarin_generated)
target_link_libraries(Kelvarin PRIVATE kelvarin_win)
target_compile_options(Kelvarin PRIVATE ${KELVARIN_WARNINGS})
if(NOT MSVC)
  target_link_options(Kelvarin PRIVATE -municode ${KELVARIN_STATIC_LINK})
endif()
set_target_properties(Kelvarin PROPERTIES OUTPUT_NAME Kelvarin)
