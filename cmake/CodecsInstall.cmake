# Install rules: the three shared libraries with their SONAME links, the
# public headers, pkg-config files and CMake package files, so that other
# programs can use the libraries through either `pkg-config quillet vorlan`
# or `find_package(quillet)` / `find_package(vorlan)`.
include(CMakePackageConfigHelpers)

set(CODECS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake)

install(TARGETS quillet EXPORT quilletTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development)
# libdovrin travels with libvorlan: libvorlan needs it at run time and finds
# it beside itself through its $ORIGIN run path.
install(TARGETS vorlan dovrin EXPORT vorlanTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development)

install(FILES ${PROJECT_SOURCE_DIR}/gif/include/gif_codec.h
              ${PROJECT_SOURCE_DIR}/webp_container/include/webp_container.h
              ${PROJECT_SOURCE_DIR}/webp_bitstream/include/bitstream_decoder.h
              ${PROJECT_SOURCE_DIR}/webp_bitstream/include/bitstream_encoder.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# pkg-config files locate the prefix relative to themselves, so that an
# installation moved with `cmake --install --prefix` (or a DESTDIR staging
# area) stays usable.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(CODECS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(CODECS_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH rel "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" rel "${rel}")
  set(CODECS_PC_PREFIX "\${pcfiledir}/${rel}")
  set(CODECS_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(CODECS_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(CODECS_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
foreach(lib quillet vorlan dovrin)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${lib}.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endforeach()

# CMake packages: quillet::quillet, and vorlan::vorlan with vorlan::dovrin.
foreach(pkg quillet vorlan)
  install(EXPORT ${pkg}Targets NAMESPACE ${pkg}::
    DESTINATION ${CODECS_CMAKE_DIR}/${pkg} COMPONENT development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package-config.cmake.in
    ${PROJECT_BINARY_DIR}/cmake/${pkg}-config.cmake
    INSTALL_DESTINATION ${CODECS_CMAKE_DIR}/${pkg})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/${pkg}-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/${pkg}-config.cmake
                ${PROJECT_BINARY_DIR}/cmake/${pkg}-config-version.cmake
    DESTINATION ${CODECS_CMAKE_DIR}/${pkg} COMPONENT development)
endforeach()
