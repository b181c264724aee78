# codecs_library(NAME <name> SOURCE_DIR <dir> INCLUDES <dirs...> MAP <file>
#                [LINK <libs...>] [STATIC_LINK <libs...>] [INTERNAL <libs...>])
#
# Builds the sources of <dir>/src/*.cc once as an object library, then links
# them into the shared library <name> (SONAME lib<name>.so.1, hidden symbols,
# version script) and into <name>_static, which the tests link so that they
# can reach internal functions. INTERNAL names static libraries of hidden
# code compiled into the library and never part of its interface.
function(codecs_library)
  cmake_parse_arguments(L "" "NAME;SOURCE_DIR;MAP" "INCLUDES;LINK;STATIC_LINK;INTERNAL" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${L_SOURCE_DIR}/src/*.cc)
  set(obj ${L_NAME}_objects)
  add_library(${obj} OBJECT ${sources})
  target_include_directories(${obj} PUBLIC ${L_INCLUDES} ${L_SOURCE_DIR}/src)
  # The objects see the headers of the libraries they build on.
  target_link_libraries(${obj} PUBLIC ${L_LINK} PRIVATE ${L_INTERNAL})
  target_compile_options(${obj} PRIVATE -fno-exceptions -fno-rtti)
  set_target_properties(${obj} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  codecs_warnings(${obj})
  find_package(Threads REQUIRED)

  add_library(${L_NAME} SHARED $<TARGET_OBJECTS:${obj}>)
  target_include_directories(${L_NAME} PUBLIC
    "$<BUILD_INTERFACE:${L_INCLUDES}>"
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # A library below this one is part of its interface: its callers get its
  # headers and link it too.
  target_link_libraries(${L_NAME} PUBLIC ${L_LINK} PRIVATE Threads::Threads ${L_INTERNAL})
  # Sanitized builds leave the sanitizer runtime's symbols to the program
  # that loads the library (clang links that runtime into executables only).
  target_link_options(${L_NAME} PRIVATE
    -Wl,--version-script=${L_MAP} $<$<NOT:$<OR:$<BOOL:${CODECS_SANITIZE}>,$<BOOL:${CODECS_SANITIZE_THREADS}>>>:-Wl,--no-undefined>)
  set_target_properties(${L_NAME} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${L_MAP})

  add_library(${L_NAME}_static STATIC $<TARGET_OBJECTS:${obj}>)
  target_include_directories(${L_NAME}_static PUBLIC ${L_INCLUDES} ${L_SOURCE_DIR}/src)
  target_link_libraries(${L_NAME}_static PUBLIC Threads::Threads ${L_STATIC_LINK} ${L_INTERNAL})
endfunction()
