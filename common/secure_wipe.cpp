/*
 * Wipes memory through Mbed TLS, skipping null or empty ranges.
 */
#include "common/secure_wipe.h"

#include <mbedtls/platform_util.h>

void SecureWipe(void* data, std::size_t length) {
    if (data != nullptr && length != 0) mbedtls_platform_zeroize(data, length);
}
