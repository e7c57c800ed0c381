# The system packages the project builds against, found once for every
# directory: pkg-config's imported targets are GLOBAL so that the fuzzers and
# the benchmarks link the same targets as the library.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)

# stb (libstb-dev) is headers alike for every target system, so a cross build
# takes them from the build machine too; core/stb_implementation.cpp compiles them.
find_path(STB_INCLUDE_DIR stb_image_write.h PATH_SUFFIXES stb NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(stb INTERFACE)
target_include_directories(stb SYSTEM INTERFACE ${STB_INCLUDE_DIR})
if(NOT WIN32)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET GLOBAL fontconfig)
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET GLOBAL freetype2)
  pkg_check_modules(MOJOSHADER REQUIRED IMPORTED_TARGET GLOBAL mojoshader)
  pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET GLOBAL sdl2)
  find_package(OpenGL REQUIRED)
endif()
