// The libFuzzer entry of one fuzz target; KESTO_FUZZ_TARGET names its driver.
#include <cstdio>
#include <cstdlib>

#include "Drivers.h"

#ifndef KESTO_FUZZ_TARGET
#error "KESTO_FUZZ_TARGET must name a driver"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The lookup runs once, on the first input, and the pointer then serves every later one.
    static const KestoFuzz::Driver* const driver = KestoFuzz::findDriver(KESTO_FUZZ_TARGET);
    if (driver == nullptr) {
        std::fprintf(stderr, "no fuzz driver named %s\n", KESTO_FUZZ_TARGET);
        std::abort();
    }
    try {
        driver->run(KestoFuzz::Bytes(data, size));
    } catch (const KestoFuzz::Finding& finding) {
        // Only a Finding is caught here; any other exception leaves the function uncaught. The
        // abort makes libFuzzer treat the input as a crash.
        std::fprintf(stderr, "==kesto-fuzz== %s: %s\n", KESTO_FUZZ_TARGET, finding.what());
        std::abort();
    }
    return 0;
}
