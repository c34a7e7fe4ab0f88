# The Windows build: the static program and the Windows-only library.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT MSVC AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "unsupported compiler")
endif()

set(KELVARIN_WIN_DEFS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX STRICT
    _WIN32_WINNT=0x0601 WINVER=0x0601 _WIN32_IE=0x0800)
target_compile_definitions(kelvarin_common INTERFACE ${KELVARIN_WIN_DEFS})

# kelvarin_delay_import(<name> <dll>): lib<name>.a as a delay-load import
# library (the DLL is loaded at the first call of one of its functions),
# made at configure time from the toolchain's own import library; the
# target kelvarin_delay_<name>. Functions only: the import library's thunks.
function(kelvarin_delay_import name dll)
  find_library(KELVARIN_IMPLIB_${name} NAMES lib${name}.a REQUIRED)
  execute_process(COMMAND ${CMAKE_NM} ${KELVARIN_IMPLIB_${name}} OUTPUT_VARIABLE symbols
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]* T [^\n]*" thunks "${symbols}")
  set(def "LIBRARY ${dll}\nEXPORTS\n")
  foreach(line IN LISTS thunks)
    string(REGEX REPLACE "^.* T " "" symbol "${line}")
    # 32-bit names carry a leading underscore (and @N, kept for dlltool -k).
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      string(REGEX REPLACE "^_" "" symbol "${symbol}")
    endif()
    string(APPEND def "${symbol}\n")
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/delayimp)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/${name}.def "${def}")
  set(kill_at)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(kill_at -k)
  endif()
  execute_process(COMMAND ${CMAKE_DLLTOOL} ${kill_at} --input-def ${dir}/${name}.def --dllname ${dll}
                          --output-delaylib ${dir}/lib${name}_delay.a
                  COMMAND_ERROR_IS_FATAL ANY)
  add_library(kelvarin_delay_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(kelvarin_delay_${name} PROPERTIES IMPORTED_LOCATION ${dir}/lib${name}_delay.a)
endfunction()

# Libraries the program first needs after its window is up (the network
# facts, the web client, COM strings, the save dialog) are loaded at their
# first call rather than before main: each system library loaded at start
# costs its share of every start (WinINet brings two more with it, the common
# dialogs the print spooler's two). Common controls and the theme too: the
# first paint uses none of the system's controls (loading common controls 6
# starts the display driver and reads the visual style before main), so they
# come right after it. What the first paint needs (GDI+) and what the system
# loads anyway stays imported.
set(KELVARIN_WIN_LIBS user32 gdi32 gdiplus shell32 shlwapi ole32
    uuid advapi32 version crypt32 bcrypt msimg32)
if(NOT MSVC)
  kelvarin_delay_import(wininet WININET.dll)
  kelvarin_delay_import(oleaut32 OLEAUT32.dll)
  kelvarin_delay_import(comdlg32 comdlg32.dll)
  kelvarin_delay_import(comctl32 COMCTL32.dll)
  kelvarin_delay_import(uxtheme UxTheme.dll)
  list(PREPEND KELVARIN_WIN_LIBS kelvarin_delay_wininet kelvarin_delay_oleaut32 kelvarin_delay_comdlg32
       kelvarin_delay_comctl32 kelvarin_delay_uxtheme)
else()
  list(APPEND KELVARIN_WIN_LIBS wininet oleaut32 comdlg32 comctl32 uxtheme)
endif()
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
