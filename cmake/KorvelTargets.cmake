# Shared helpers so that each library folder stays a few lines long.

# Warnings are errors in the presets (and so in CI); a plain configure keeps
# them warnings, so a compiler's false positives never stop a build.
option(KORVEL_WERROR "Treat compiler warnings as errors" OFF)
set(KORVEL_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion)
if(KORVEL_WERROR)
  list(APPEND KORVEL_WARNINGS -Werror)
endif()

# korvel_library(<target> [DEPS <targets...>] [SHARED] [BACKEND])
# Sources: src/*.cpp; public headers: include/. Every library but a BACKEND
# (what answers the seam) joins KORVEL_LIBRARIES, which the benchmark and fuzz
# programs link; they name their backend themselves.
function(korvel_library target)
  cmake_parse_arguments(ARG "SHARED;BACKEND" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT srcs)
    return()
  endif()
  if(ARG_SHARED)
    add_library(${target} SHARED ${srcs})
  else()
    add_library(${target} STATIC ${srcs})
  endif()
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE ${KORVEL_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(NOT ARG_BACKEND)
    set_property(GLOBAL APPEND PROPERTY KORVEL_LIBRARIES ${target})
  endif()
endfunction()

# korvel_tests(<target> [OWN_MAIN] DEPS <targets...>)
# Sources: tests/*.cpp, one executable; every GoogleTest case becomes a CTest test.
# The main function comes from GoogleTest unless OWN_MAIN says that the
# sources or a dependency bring their own (one that installs the host services).
function(korvel_tests target)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "DEPS" ${ARGN})
  if(NOT KORVEL_BUILD_TESTS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_compile_options(${target} PRIVATE ${KORVEL_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${target} PRIVATE KORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
