# The installed package: imported targets ZolCoreEngine::<library>, a version
# file (same major version) and a configuration that finds Qt and SQLCipher.
include(CMakePackageConfigHelpers)
set(ZOL_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZolCoreEngine)
install(EXPORT ZolCoreEngineTargets NAMESPACE ZolCoreEngine:: DESTINATION ${ZOL_CMAKE_INSTALL_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZolCoreEngineConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ZolCoreEngineConfig.cmake INSTALL_DESTINATION ${ZOL_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZolCoreEngineConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZolCoreEngineConfig.cmake ${CMAKE_BINARY_DIR}/ZolCoreEngineConfigVersion.cmake
        DESTINATION ${ZOL_CMAKE_INSTALL_DIR})
