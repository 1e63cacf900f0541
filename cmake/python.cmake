# The Python of the build: the module engine_render._engine, a thin binding over engine_core,
# built into <build>/python/engine_render beside a copy of the package's Python files, so the
# tests import it from the build tree (setup.py builds the same target for `pip install`); and
# the tests that Python runs.
#
# Included before the engine's targets are defined: the module is a shared object, so every
# object linked into it, engine_core's included, must be position-independent.

# Debian's interpreter, the one Python of the build: it sees Debian's numpy, pybind11, pytest
# and the other packages of the module and the tests, where another python3 (pyenv's, say)
# may come first on PATH.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python interpreter of the module and the Python tests")
endif()
find_package(Python3 3.8 QUIET COMPONENTS Interpreter Development.Module NumPy)
if(Python3_FOUND)
  find_package(pybind11 2.6 CONFIG QUIET)
endif()
if(Python3_FOUND AND pybind11_FOUND)
  set(ENGINE_RENDER_PYTHON_FOUND ON)
else()
  set(ENGINE_RENDER_PYTHON_FOUND OFF)
endif()
option(ENGINE_RENDER_PYTHON "Build the Python module (needs Python 3 headers, numpy and pybind11)"
       ${ENGINE_RENDER_PYTHON_FOUND})
set(ENGINE_RENDER_PYTHON_OUTPUT_DIR "${CMAKE_CURRENT_BINARY_DIR}/python/engine_render" CACHE PATH
    "Where the Python module is written")

if(ENGINE_RENDER_PYTHON)
  if(NOT ENGINE_RENDER_PYTHON_FOUND)
    message(FATAL_ERROR "ENGINE_RENDER_PYTHON needs Python 3 with its headers and numpy (${Python3_EXECUTABLE}), "
                        "and pybind11: on Debian, python3-dev python3-numpy pybind11-dev")
  endif()
  message(STATUS "Python module: ${Python3_EXECUTABLE} ${Python3_VERSION}, pybind11 ${pybind11_VERSION}")

  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # Position-independent code may not otherwise inline or call directly the engine's own
  # functions, which a shared object could have replaced; nothing replaces them.
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-fno-semantic-interposition ENGINE_RENDER_HAS_NO_INTERPOSITION)
  if(ENGINE_RENDER_HAS_NO_INTERPOSITION)
    list(APPEND ENGINE_RENDER_FLAGS -fno-semantic-interposition)
  endif()

  file(GLOB ENGINE_RENDER_BINDING_SOURCES CONFIGURE_DEPENDS python/src/*.cpp)
  # No extras: no link-time optimisation, which the engine_core objects do not get either.
  pybind11_add_module(_engine MODULE NO_EXTRAS ${ENGINE_RENDER_BINDING_SOURCES})
  target_link_libraries(_engine PRIVATE engine_core)
  target_compile_options(_engine PRIVATE ${ENGINE_RENDER_FLAGS})
  target_compile_definitions(_engine PRIVATE ENGINE_RENDER_VERSION="${PROJECT_VERSION}")
  set_target_properties(_engine PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${ENGINE_RENDER_PYTHON_OUTPUT_DIR}")
  # The engine's own symbols stay inside the module.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(_engine PRIVATE -Wl,--exclude-libs,ALL)
  endif()

  # The package's Python files beside the module, so <build>/python is an importable tree
  # (unless the module is built into the sources themselves).
  file(GLOB_RECURSE ENGINE_RENDER_PACKAGE_FILES CONFIGURE_DEPENDS
       python/engine_render/*.py python/engine_render/*.pyi python/engine_render/py.typed)
  set(package_copies "")
  foreach(source ${ENGINE_RENDER_PACKAGE_FILES})
    file(RELATIVE_PATH relative "${CMAKE_CURRENT_SOURCE_DIR}/python/engine_render" "${source}")
    set(copy "${ENGINE_RENDER_PYTHON_OUTPUT_DIR}/${relative}")
    if(NOT copy STREQUAL source)
      add_custom_command(OUTPUT "${copy}" COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${copy}"
                         DEPENDS "${source}" COMMENT "Copying python/engine_render/${relative}")
      list(APPEND package_copies "${copy}")
    endif()
  endforeach()
  add_custom_target(engine_render_package ALL DEPENDS ${package_copies})
  add_dependencies(_engine engine_render_package)
endif()

# A test that this interpreter runs with ARGS (`-m pytest ...` for pytest), told the built
# engine-render in ENGINE_RENDER_BIN. WITH_MODULE: it imports engine_render from the build tree;
# under the sanitizers the interpreter, which is not built with them, first loads their runtime,
# with the C++ runtime whose throw it intercepts, and leaks are not reported (the interpreter
# keeps its own allocations until exit by design). Such a test is left out, with a warning,
# where the build has no module or no sanitizer runtime to preload.
function(engine_render_python_test name)
  cmake_parse_arguments(PARSE_ARGV 1 test "WITH_MODULE" "TIMEOUT" "ARGS")
  set(environment "PYTHONDONTWRITEBYTECODE=1" "ENGINE_RENDER_BIN=$<TARGET_FILE:engine-render>")
  if(test_WITH_MODULE)
    if(NOT ENGINE_RENDER_PYTHON)
      message(WARNING "no Python module in this build: the test ${name} is not run")
      return()
    endif()
    get_filename_component(package_parent "${ENGINE_RENDER_PYTHON_OUTPUT_DIR}" DIRECTORY)
    list(APPEND environment "PYTHONPATH=${package_parent}")
    if(ENGINE_RENDER_SANITIZE)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                      OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
                      OUTPUT_VARIABLE cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT IS_ABSOLUTE "${asan_runtime}" OR NOT EXISTS "${asan_runtime}" OR NOT IS_ABSOLUTE "${cxx_runtime}")
        message(WARNING "no AddressSanitizer runtime found to preload: the test ${name} is not run in this build")
        return()
      endif()
      list(APPEND environment "LD_PRELOAD=${asan_runtime} ${cxx_runtime}" "ASAN_OPTIONS=detect_leaks=0"
           "ENGINE_RENDER_SANITIZED=1")
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${test_ARGS})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  if(test_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${test_TIMEOUT})
  endif()
endfunction()

# The arguments that run pytest on the paths after them, leaving no cache in the source tree.
set(ENGINE_RENDER_PYTEST -m pytest -q -p no:cacheprovider)
if(ENGINE_RENDER_TESTS)
  if(Python3_Interpreter_FOUND)
    execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pytest" RESULT_VARIABLE no_pytest OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(NOT Python3_Interpreter_FOUND OR no_pytest)
    message(FATAL_ERROR "the tests need Python 3 with pytest (${Python3_EXECUTABLE}; Debian: python3-pytest)")
  endif()
endif()
