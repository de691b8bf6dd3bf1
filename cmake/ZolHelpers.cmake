# zol_add_shared_library(<name> SOURCES ... [PUBLIC_INCLUDES ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A shared library with hidden symbols and an export header <name_lower>_export.h
# generated into the build tree and put on the public include path. The library,
# its export header and the headers of PUBLIC_INCLUDES folders (all but *_p.h)
# are installed under the package's export set as ZolCoreEngine::<name>.
set(ZOL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/ZolCoreEngine)
function(zol_add_shared_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC_INCLUDES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${L_SOURCES})
  add_library(ZolCoreEngine::${name} ALIAS ${name})
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                        EXPORT_NAME ${name})
  string(TOLOWER ${name} lower)
  generate_export_header(${name} EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/export/${lower}_export.h)
  # Installed, both "CoreEngine.h" and <ZolCoreEngine/CoreEngine.h> are found.
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/export>
                                            $<INSTALL_INTERFACE:${ZOL_INSTALL_INCLUDEDIR}>
                                            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  zol_public_includes(${name} ${L_PUBLIC_INCLUDES})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})
  install(TARGETS ${name} EXPORT ZolCoreEngineTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/export/${lower}_export.h DESTINATION ${ZOL_INSTALL_INCLUDEDIR})
endfunction()

# zol_public_includes(<target> <folder> ...)
# Folders on the build include path of <target> whose headers (all but *_p.h)
# are installed flat under include/ZolCoreEngine/.
function(zol_public_includes name)
  foreach(dir ${ARGN})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${dir}>)
    install(DIRECTORY ${dir}/ DESTINATION ${ZOL_INSTALL_INCLUDEDIR}
            FILES_MATCHING PATTERN "*.h" PATTERN "*_p.h" EXCLUDE)
  endforeach()
endfunction()

# zol_add_test(<name> SOURCES ... [LIBS ...])
# A QtTest executable run by CTest on the offscreen platform, with a private
# temporary HOME (settings, data, cache) made fresh for every run; its output
# goes through the log guard (tests/support/LogGuard.cpp).
function(zol_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test Qt5::Core ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_dependencies(${name} zol_log_guard)
  add_test(NAME ${name}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run_isolated.sh --log-guard $<TARGET_FILE:zol_log_guard>
                   $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZOL_WEBPROXY_LOOPBACK_ONLY=1")
endfunction()
