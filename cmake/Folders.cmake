# Helpers that keep each folder's CMakeLists short: one library target per
# folder built from every source in it, and one test executable per folder
# built from its tests/ subfolder.

# folder_library(NAME [STATIC|SHARED] LINK lib...)
function(folder_library name)
  cmake_parse_arguments(ARG "SHARED" "" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    # A folder whose code has not arrived yet still gives a linkable target.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// No code in this folder yet.\n")
    set(sources ${stub})
  endif()
  if(ARG_SHARED)
    add_library(${name} SHARED ${sources})
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()

# folder_tests(NAME LINK lib... [ENV VAR=value...] [WIDGETS])
# Every tests/*.cpp becomes part of one GoogleTest executable NAME. WIDGETS is for
# windows: a QApplication exists before any test runs, and the scripted dialogs of
# converter/ui/tests answer every modal question.
function(folder_tests name)
  cmake_parse_arguments(ARG "WIDGETS" "" "LINK;ENV" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(widget_tests ${PROJECT_SOURCE_DIR}/converter/ui/tests)
  if(ARG_WIDGETS)
    list(APPEND sources ${widget_tests}/WidgetTestMain.cpp)
    list(REMOVE_DUPLICATES sources)
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  if(ARG_WIDGETS)
    target_include_directories(${name} PRIVATE ${widget_tests})
    target_link_libraries(${name} PRIVATE ${ARG_LINK} Qt6::Test GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    PROJECT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PROJECT_BINARY_DIR="${PROJECT_BINARY_DIR}"
    SHARED_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=dummy;${ARG_ENV}"
               TIMEOUT 600)
endfunction()

