# The libraries the modules link, for the bridge's build and the fuzz build. Those that have no ABI of their own to keep (Boost.JSON, Boost.URL, pugixml, spdlog
# and fmt) are linked into the bridge rather than loaded beside it: each shared library costs an
# idle bridge its resident pages and relocated data, and with them gone libstdc++ can be linked
# statically too (see the bridge executable in CMakeLists.txt).
option(ORVESSA_LIBCXX "Build with clang's libc++ as the standard library (cmake/libcxx.cmake)" OFF)
find_package(Threads REQUIRED)
if(ORVESSA_LIBCXX)
  include(${CMAKE_CURRENT_LIST_DIR}/libcxx.cmake)
else()
  set(Boost_USE_STATIC_LIBS ON)
  find_package(Boost 1.81 REQUIRED COMPONENTS json url)
  find_package(pugixml REQUIRED)
endif()
find_package(spdlog REQUIRED)
# spdlog and fmt are built from their headers (Debian ships neither as a static library); only
# support/logging.cpp and server/run_server.cpp include them.
add_library(orvessa_spdlog INTERFACE)
target_include_directories(orvessa_spdlog SYSTEM INTERFACE
  $<TARGET_PROPERTY:spdlog::spdlog_header_only,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(orvessa_spdlog INTERFACE SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY=1)
target_link_libraries(orvessa_spdlog INTERFACE Threads::Threads)
