# Debian packages: libmbedtls-dev, libssl-dev, libgtest-dev, libbenchmark-dev.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(Threads REQUIRED)

find_path(MBEDTLS_INCLUDE_DIR mbedtls/version.h REQUIRED)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
add_library(deps_mbedcrypto INTERFACE)
target_include_directories(deps_mbedcrypto SYSTEM INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(deps_mbedcrypto INTERFACE ${MBEDCRYPTO_LIBRARY})
add_library(deps::mbedcrypto ALIAS deps_mbedcrypto)

if(SKF_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(SKF_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()
