// Writes a synthetic corpus for the quarvel benchmarks: a folder of PE32 and PE32+
// files of mixed sizes, about one in ten with icon groups, the rest with other
// resources or none, and a few files that are not PE images or are damaged.
//
//   kesto_make_corpus DIRECTORY COUNT [SEED]
//
// The same count and seed always give the same bytes. A summary (files, bytes, icons,
// the largest resource section) goes to standard output and to DIRECTORY/corpus.info.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <kesto/PeFormat.h>

#include "ImageBuilder.h"
#include "ResourceBuilder.h"

namespace {

using Kesto::ByteVector;
using KestoTest::GroupEntry;
using KestoTest::ImageBuilder;
using KestoTest::ResourceBuilder;

// splitmix64: small, fast and the same on every platform, unlike the standard
// distributions.
class Random {
  public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high].
    std::uint32_t between(std::uint32_t low, std::uint32_t high) {
        return low + static_cast<std::uint32_t>(next() % (std::uint64_t{high} - low + 1));
    }
    // Log-uniform in [low, high]: as many files of 4-8 KB as of 2-4 MB.
    std::uint32_t logBetween(std::uint32_t low, std::uint32_t high) {
        const double unit = static_cast<double>(next() >> 11) / static_cast<double>(1ull << 53);
        const double value = low * std::pow(static_cast<double>(high) / low, unit);
        return std::min(high, static_cast<std::uint32_t>(value));
    }
    bool chance(std::uint32_t percent) { return next() % 100 < percent; }

  private:
    std::uint64_t m_state;
};

// A pool of pseudo-random bytes that section bodies and blobs are cut from, so that
// the corpus costs little to generate and does not compress to nothing.
class BytePool {
  public:
    explicit BytePool(std::size_t size) : m_bytes(size) {
        Random random(0x5EED);
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t word = random.next();
            for (std::size_t b = 0; b < 8 && i + b < size; ++b) {
                m_bytes[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
            }
        }
    }
    ByteVector slice(Random& random, std::size_t length) const {
        const std::size_t start = random.next() % (m_bytes.size() - length + 1);
        return ByteVector(m_bytes.begin() + static_cast<std::ptrdiff_t>(start),
                          m_bytes.begin() + static_cast<std::ptrdiff_t>(start + length));
    }

  private:
    ByteVector m_bytes;
};

std::uint32_t crc32(const std::uint8_t* data, std::size_t length) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void appendU32BigEndian(ByteVector& out, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A 256x256 PNG with a private ancillary chunk of `padding` bytes before its end
// chunk: as large as the photographic 256-pixel images of real programs, and still a
// PNG that viewers accept.
ByteVector makeLargePng(const ByteVector& png, const ByteVector& padding) {
    const std::size_t iend = png.size() - 12;
    ByteVector out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(iend));
    ByteVector body{'p', 'a', 'D', 'x'};
    body.insert(body.end(), padding.begin(), padding.end());
    appendU32BigEndian(out, static_cast<std::uint32_t>(padding.size()));
    out.insert(out.end(), body.begin(), body.end());
    appendU32BigEndian(out, crc32(body.data(), body.size()));
    out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(iend), png.end());
    return out;
}

ByteVector textBytes(const std::string& text) { return ByteVector(text.begin(), text.end()); }

struct Totals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t peFiles = 0;
    std::uint64_t iconFiles = 0;
    std::uint64_t iconGroups = 0;
    std::uint64_t iconImages = 0;
    std::uint64_t resourceBytes = 0;
    std::uint64_t largestResourceSection = 0;
};

class CorpusWriter {
  public:
    CorpusWriter(std::filesystem::path directory, std::uint64_t seed)
        : m_directory(std::move(directory)), m_random(seed), m_pool(8u << 20) {
        for (std::uint32_t size : {16u, 24u, 32u, 48u, 64u}) {
            m_bitmaps.push_back(KestoTest::makeBitmapIcon(size, 0xFF2060C0u + size));
        }
        m_png = KestoTest::makePngIcon(256, 0xFFC04020u);
    }

    void writeFile(std::uint32_t index) {
        const bool dll = m_random.chance(30);
        char name[32];
        std::snprintf(name, sizeof name, "%s%05u.%s", dll ? "lib" : "app", index,
                      dll ? "dll" : "exe");
        const std::uint32_t kind = m_random.between(0, 999);
        ByteVector bytes;
        if (kind < 30) {
            bytes = notPe(kind);
        } else {
            ++m_totals.peFiles;
            bytes = peImage(kind);
        }
        KestoTest::writeFile(m_directory / name, bytes);
        ++m_totals.files;
        m_totals.bytes += bytes.size();
    }

    const Totals& totals() const { return m_totals; }

  private:
    // Three in a hundred: text, random bytes, empty, a truncated image.
    ByteVector notPe(std::uint32_t kind) {
        switch (kind % 4) {
            case 0:
                return textBytes("#!/bin/sh\necho this is a script named like a program\n");
            case 1:
                return m_pool.slice(m_random, m_random.between(100, 20000));
            case 2:
                return {};
            default: {
                ByteVector image = peImage(500);
                image.resize(std::min<std::size_t>(image.size(), m_random.between(64, 300)));
                return image;
            }
        }
    }

    ByteVector peImage(std::uint32_t kind) {
        const int bits = m_random.chance(50) ? 64 : 32;
        // Most programs are small; one in ten is between 512 KB and 4 MB.
        const std::uint32_t size = m_random.chance(10) ? m_random.logBetween(512u << 10, 4u << 20)
                                                       : m_random.logBetween(4u << 10, 512u << 10);
        ResourceBuilder resources;
        bool hasResources = true;
        if (kind < 130) {
            addIcons(resources);
            addOtherResources(resources, false);
        } else if (kind < 600) {
            addOtherResources(resources, m_random.chance(10));
        } else {
            hasResources = false;
        }

        const std::uint32_t textSize = std::max<std::uint32_t>(512, size / 2);
        const std::uint32_t rsrcRva = 0x1000 + (textSize + 0xFFF) / 0x1000 * 0x1000;
        ImageBuilder builder(bits);
        builder.section(".text", 0x1000, m_pool.slice(m_random, textSize));
        if (hasResources) {
            ByteVector section = resources.build(rsrcRva);
            m_totals.resourceBytes += section.size();
            m_totals.largestResourceSection =
                std::max<std::uint64_t>(m_totals.largestResourceSection, section.size());
            const auto length = static_cast<std::uint32_t>(section.size());
            builder.section(".rsrc", rsrcRva, std::move(section));
            // One in a hundred points its resource table into no section at all.
            const std::uint32_t tableRva = kind % 100 == 42 ? 0x7FFF0000u : rsrcRva;
            builder.directory(Kesto::kResourceTable, tableRva, length);
        }
        const std::uint32_t dataRva = rsrcRva + 0x100000;
        const std::uint32_t rest = size > textSize ? size - textSize : 512;
        builder.section(".data", dataRva, m_pool.slice(m_random, std::min(rest, 4u << 20)));
        return builder.build().bytes;
    }

    // One or two icon groups of 1 to 12 images; every group holds one large PNG.
    void addIcons(ResourceBuilder& resources) {
        ++m_totals.iconFiles;
        const std::uint32_t groups = m_random.chance(20) ? 2 : 1;
        std::uint16_t nextId = 1;
        for (std::uint32_t g = 0; g < groups; ++g) {
            const std::uint32_t images = m_random.between(1, 12);
            std::vector<GroupEntry> entries;
            for (std::uint32_t i = 0; i < images; ++i) {
                ByteVector image;
                std::uint8_t side = 0;
                std::uint16_t bitCount = 32;
                if (i == 0) {
                    image = makeLargePng(
                        m_png, m_pool.slice(m_random, m_random.logBetween(32u << 10, 512u << 10)));
                } else {
                    const std::size_t which = (i - 1) % m_bitmaps.size();
                    image = m_bitmaps[which];
                    side = static_cast<std::uint8_t>(std::array{16, 24, 32, 48, 64}[which]);
                    bitCount = static_cast<std::uint16_t>(i > 5 ? 8 : 32);
                }
                entries.push_back(
                    {side, side, bitCount, static_cast<std::uint32_t>(image.size()), nextId});
                resources.add(Kesto::kRtIcon, nextId, 1033, std::move(image));
                ++nextId;
                ++m_totals.iconImages;
            }
            ++m_totals.iconGroups;
            resources.add(Kesto::kRtGroupIcon, 100 + g, 1033, KestoTest::makeIconGroup(entries));
        }
    }

    // Version information and a manifest, often string tables and dialogs, sometimes
    // bitmaps, an icon without a group or a large blob of data.
    void addOtherResources(ResourceBuilder& resources, bool large) {
        resources.add(Kesto::kRtVersion, 1, 1033,
                      m_pool.slice(m_random, m_random.between(600, 1800)));
        resources.add(Kesto::kRtManifest, 1, 1033,
                      textBytes("<?xml version=\"1.0\"?><assembly manifestVersion=\"1.0\"/>"));
        if (m_random.chance(60)) {
            const std::uint32_t tables = m_random.between(1, 40);
            for (std::uint32_t t = 1; t <= tables; ++t) {
                resources.add(Kesto::kRtString, t, 1033,
                              m_pool.slice(m_random, m_random.between(64, 2000)));
                if (m_random.chance(30)) {
                    resources.add(Kesto::kRtString, t, 1031, m_pool.slice(m_random, 200));
                }
            }
        }
        if (m_random.chance(40)) {
            const std::uint32_t dialogs = m_random.between(1, 15);
            for (std::uint32_t d = 0; d < dialogs; ++d) {
                resources.add(Kesto::kRtDialog,
                              m_random.chance(30) ? std::string("DLG_MAIN") + char('A' + d)
                                                  : KestoTest::ResourceKey(100 + d),
                              1033, m_pool.slice(m_random, m_random.between(200, 3000)));
            }
        }
        if (m_random.chance(15)) {
            resources.add(Kesto::kRtBitmap, "LOGO", 1033,
                          m_pool.slice(m_random, m_random.logBetween(2u << 10, 200u << 10)));
        }
        if (m_random.chance(5)) {
            resources.add(Kesto::kRtIcon, 1, 1033, m_bitmaps[2]);
        }
        if (large) {
            resources.add(Kesto::kRtRcData, "PAYLOAD", 0,
                          m_pool.slice(m_random, m_random.logBetween(256u << 10, 3u << 20)));
        }
    }

    std::filesystem::path m_directory;
    Random m_random;
    BytePool m_pool;
    std::vector<ByteVector> m_bitmaps;
    ByteVector m_png;
    Totals m_totals;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: kesto_make_corpus DIRECTORY COUNT [SEED]\n";
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    const auto count = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const std::uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : count;
    std::filesystem::create_directories(directory);

    CorpusWriter writer(directory, seed);
    for (std::uint32_t i = 0; i < count; ++i) writer.writeFile(i);

    const Totals& t = writer.totals();
    std::ofstream info(directory / "corpus.info");
    for (std::ostream* out :
         {static_cast<std::ostream*>(&std::cout), static_cast<std::ostream*>(&info)}) {
        *out << "files " << t.files << "\nbytes " << t.bytes << "\npe_files " << t.peFiles
             << "\nicon_files " << t.iconFiles << "\nicon_groups " << t.iconGroups
             << "\nicon_images " << t.iconImages << "\nresource_bytes " << t.resourceBytes
             << "\nlargest_resource_section " << t.largestResourceSection << "\n";
    }
    return 0;
}
