set(ZOL_SERVERPROXY_MESSAGE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/messages/Access.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/messages/Diagnostics.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/messages/Login.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/messages/MaskedDump.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/messages/Profile.cpp
)
