# Shared compile settings and the helper that turns one source folder into one kernel library.

# Results must match bit for bit across builds: no contraction into FMA, no fast-math.
set(OMBRIVAL_FP_FLAGS -ffp-contract=off -fno-fast-math)
# OMBRIVAL_WERROR makes them fatal through the compiler launcher (CMakeLists.txt), not a flag.
set(OMBRIVAL_WARNINGS -Wall -Wextra -Wconversion -Wshadow -Wno-sign-conversion)

if(OMBRIVAL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # GCC 12's flow analysis at -O1 under the sanitizers reports "may be used uninitialized" inside
  # the standard library (std::function in <regex>, std::variant's reset) where nothing is; the
  # optimised build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND OMBRIVAL_WARNINGS -Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()
if(OMBRIVAL_SANITIZE OR OMBRIVAL_FUZZ)
  # abseil 20240722 under a sanitizer otherwise rehashes its tables at random on insertion, to find
  # stale iterators: an allocation where the kernel's tables count on none (and a table layout
  # other than the one the prebuilt abseil libraries were compiled with).
  add_compile_definitions(NDEBUG_SANITIZER)
endif()

add_compile_options(${OMBRIVAL_FP_FLAGS})

# A kernel library is every .cpp under its folder; headers live beside their sources and are
# included relative to the folder (`#include "zip/single_entry_zip.h"`). A folder with no sources
# yet is an interface library, so the dependency graph exists before the code does.
function(ombrival_kernel_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    target_compile_options(${name} PRIVATE ${OMBRIVAL_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

if(OMBRIVAL_FUZZ)
  # Coverage instrumentation for the kernel; the harnesses add the libFuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
