// SHA-256 for the report in the WebAssembly build, from Node's crypto module: there is
// no libcrypto for WebAssembly, and Node's digest runs natively on the module's memory
// without a copy. It takes the place of lib/report/Sha256.cpp's system digest.
#include "Sha256.h"

#include <emscripten.h>

#include <string>

namespace {

// Writes the 64 hexadecimal digits of the digest of [data, data + length) to `out`.
// `require` is Node's own: the package runs under Node only.
EM_JS(void, nodeSha256Hex, (const std::uint8_t* data, std::size_t length, char* out), {
    const hex = require('crypto')
                    .createHash('sha256')
                    .update(HEAPU8.subarray(data, data + length))
                    .digest('hex');
    for (let i = 0; i < 64; ++i) HEAPU8[out + i] = hex.charCodeAt(i);
});

}  // namespace

namespace Kesto::Report {

std::string sha256Hex(const std::uint8_t* data, std::size_t length) {
    std::string hex(64, '0');
    nodeSha256Hex(data, length, hex.data());
    return hex;
}

}  // namespace Kesto::Report
