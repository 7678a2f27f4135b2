#pragma once
// Zeroing that the optimiser cannot drop: used for every buffer that held a PIN, key or plaintext.
#include <cstddef>

void SecureWipe(void* data, std::size_t length);
