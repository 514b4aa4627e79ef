# GoogleTest for the libc++ flavour (cmake/libcxx.cmake): Debian's libgtest.a is built against
# libstdc++, so the suite's framework is compiled from Debian's sources (package googletest) as
# GTest::gtest and GTest::gtest_main, the targets the suite links in every flavour.
set(ORVESSA_GOOGLETEST_DIR /usr/src/googletest/googletest CACHE PATH "GoogleTest's sources")
add_library(orvessa_gtest STATIC ${ORVESSA_GOOGLETEST_DIR}/src/gtest-all.cc)
target_include_directories(orvessa_gtest SYSTEM PUBLIC ${ORVESSA_GOOGLETEST_DIR}/include)
target_include_directories(orvessa_gtest PRIVATE ${ORVESSA_GOOGLETEST_DIR})
target_link_libraries(orvessa_gtest PUBLIC Threads::Threads)
add_library(orvessa_gtest_main STATIC ${ORVESSA_GOOGLETEST_DIR}/src/gtest_main.cc)
target_link_libraries(orvessa_gtest_main PUBLIC orvessa_gtest)
add_library(GTest::gtest ALIAS orvessa_gtest)
add_library(GTest::gtest_main ALIAS orvessa_gtest_main)
