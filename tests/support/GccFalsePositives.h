// Silences, around one statement, what GCC 12 at -O2 reports inside inlined
// std::vector and std::string growth: copies out of bounds, overflowing or overlapping,
// at sizes that cannot occur (false positives of its array-bounds, stringop-overflow,
// stringop-overread and restrict analyses, seen on Linux and more often with mingw-w64). Other
// compilers see nothing here.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define KESTO_GCC12_FALSE_POSITIVE_BEGIN                                                \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Warray-bounds\"") \
        _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")                       \
            _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")                   \
                _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define KESTO_GCC12_FALSE_POSITIVE_END _Pragma("GCC diagnostic pop")
#else
#define KESTO_GCC12_FALSE_POSITIVE_BEGIN
#define KESTO_GCC12_FALSE_POSITIVE_END
#endif
