// SHA-1 digest through the platform's hash service. A failure of the service
// aborts the process.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orvalen {

constexpr size_t kSha1Bytes = 20;

void Sha1(const void* data, size_t len, uint8_t out[kSha1Bytes]);

}  // namespace orvalen
