# The system packages the project builds against, found once for every
# directory: pkg-config's imported targets are GLOBAL so that the fuzzers and
# the benchmarks link the same targets as the library.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)

# stb (libstb-dev) is headers alike for every target system, so a cross build
# takes them from the build machine too; core/stb_implementation.cpp compiles them.
find_path(STB_INCLUDE_DIR stb_image_write.h PATH_SUFFIXES stb NO_CMAKE_FIND_ROOT_PATH REQUIRED)
# stb_image 2.27 (Debian 12) lets its JPEG bit reader count below zero bits
# when a scan's data ends early at a marker, and the next refill then shifts
# a 32-bit word by 32 or more: undefined, though the bits shifted in are
# zeros by then. Everything includes a copy whose refill skips that shift,
# which decodes every file alike; a header without that line is used as it is.
set(STB_PATCHED_DIR ${CMAKE_BINARY_DIR}/stb-patched)
file(READ ${STB_INCLUDE_DIR}/stb_image.h STB_IMAGE_SOURCE)
set(STB_REFILL_SHIFT "      j->code_buffer |= b << (24 - j->code_bits);")
string(FIND "${STB_IMAGE_SOURCE}" "${STB_REFILL_SHIFT}" STB_REFILL_AT)
if(STB_REFILL_AT GREATER_EQUAL 0)
  string(REPLACE "${STB_REFILL_SHIFT}"
    "      if (j->code_bits > -8) j->code_buffer |= b << (24 - j->code_bits);"
    STB_IMAGE_SOURCE "${STB_IMAGE_SOURCE}")
  file(WRITE ${STB_PATCHED_DIR}/stb_image.h.new "${STB_IMAGE_SOURCE}")
  file(COPY_FILE ${STB_PATCHED_DIR}/stb_image.h.new ${STB_PATCHED_DIR}/stb_image.h ONLY_IF_DIFFERENT)
  set(STB_INCLUDE_DIRS ${STB_PATCHED_DIR} ${STB_INCLUDE_DIR})
else()
  set(STB_INCLUDE_DIRS ${STB_INCLUDE_DIR})
endif()
add_library(stb INTERFACE)
target_include_directories(stb SYSTEM INTERFACE ${STB_INCLUDE_DIRS})
if(NOT WIN32)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET GLOBAL fontconfig)
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET GLOBAL freetype2)
  pkg_check_modules(MOJOSHADER REQUIRED IMPORTED_TARGET GLOBAL mojoshader)
  pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET GLOBAL sdl2)
  # SDL2's headers alone: the SDL2 + OpenGL driver loads SDL itself when it
  # opens its window (platform/sdl_gl/sdl_library.h), so nothing links it.
  add_library(shadekit_sdl2_headers INTERFACE)
  target_include_directories(shadekit_sdl2_headers SYSTEM INTERFACE ${SDL2_INCLUDE_DIRS})
  target_compile_options(shadekit_sdl2_headers INTERFACE ${SDL2_CFLAGS_OTHER})
  find_package(OpenGL REQUIRED)
endif()
