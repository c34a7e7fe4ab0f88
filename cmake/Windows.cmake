# The Windows build: the static program and the Windows-only library.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT MSVC AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "unsupported compiler")
endif()

set(KELVARIN_WIN_DEFS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX STRICT
    _WIN32_WINNT=0x0601 WINVER=0x0601 _WIN32_IE=0x0800)
target_compile_definitions(kelvarin_common INTERFACE ${KELVARIN_WIN_DEFS})

set(KELVARIN_WIN_LIBS user32 gdi32 gdiplus comctl32 comdlg32 shell32 shlwapi ole32 oleaut32
    uuid advapi32 version wininet crypt32 bcrypt msimg32 uxtheme)
target_link_libraries(kelvarin_common INTERFACE ${KELVARIN_WIN_LIBS})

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
target_link_libraries(xldl PRIVATE wininet bcrypt)
if(NOT MSVC)
  target_link_options(xldl PRIVATE ${KELVARIN_STATIC_LINK})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(xldl PRIVATE -Wl,--enable-stdcall-fixup)
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Resources.cmake)
add_dependencies(kelvarin_generated xldl)
