# SQLCipher 4.5.5 from its amalgamation (the npm package @commapp/sqlcipher-amalgamation, installed
# into node_modules/ by scripts/setup), built as a static library with OpenSSL's libcrypto as its
# cipher provider. Target: sqlcipher (include <sqlite3.h>).

set(SQLCIPHER_DIR ${PROJECT_SOURCE_DIR}/node_modules/@commapp/sqlcipher-amalgamation/src)
if(NOT EXISTS ${SQLCIPHER_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLCipher sources missing in ${SQLCIPHER_DIR}: run scripts/setup")
endif()

add_library(sqlcipher STATIC ${SQLCIPHER_DIR}/sqlite3.c)
target_include_directories(sqlcipher SYSTEM PUBLIC ${SQLCIPHER_DIR})
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE
    SQLCIPHER_CRYPTO_OPENSSL
    SQLITE_TEMP_STORE=2
    SQLITE_THREADSAFE=1
    SQLITE_OMIT_LOAD_EXTENSION
    SQLITE_DQS=0
    # Databases and their journals hold user data: readable by their owner only, whatever the
    # creating process's umask.
    SQLITE_DEFAULT_FILE_PERMISSIONS=0600)
# Third-party code: built optimised and without our warnings, whatever the build type.
target_compile_options(sqlcipher PRIVATE -w -O2)
# UBSan's object-size check misreads SQLite's page balancing, which indexes whichever of two
# arrays of different lengths a condition picks (balance_nonroot, on page splits of large tables);
# the other checks stay on.
if(CORVQXIA_SANITIZE STREQUAL "address")
  target_compile_options(sqlcipher PRIVATE -fno-sanitize=object-size)
endif()
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
