/*
 * Checks the packaged icon files against their byte formats. Each PNG must start with the PNG
 * signature, carry an IHDR width and height equal to the size paired with its path, and use RGBA
 * colour. The ICNS file must begin with its magic and a big-endian length equal to the file size.
 * The ICO header must be valid and leave room for its image directory. Finally the app context is
 * built and every icon path in the bundle config must read as a non-empty file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/app_configuration.hpp"

namespace parlandrix::config {
namespace {

// Reads the whole file, resolved against the source directory, in binary mode. A file that fails
// to open yields an empty vector, so a missing icon shows up as a failed size check rather than a
// crash.
std::vector<std::uint8_t> read(const std::string& relative) {
    std::ifstream file(std::string(PARLANDRIX_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Reads four bytes at the given offset as a big-endian unsigned value, for example 00 00 00 20
// gives 32. It does no bounds check, so callers must first assert that the vector reaches at least
// offset + 4.
std::uint32_t big_endian(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(PackageIcons, EveryNamedIconIsAWellFormedFileOfItsSize) {
    const std::vector<std::pair<std::string, std::uint32_t>> pngs = {
        {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
    const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const auto& [path, size] : pngs) {
        const auto bytes = read(path);
        // Width and height sit at offsets 16 and 20 inside the IHDR chunk and the colour type at
        // 25, so the file has to extend past the 33 bytes of signature plus IHDR before those
        // fields are read.
        ASSERT_GT(bytes.size(), 33u) << path;
        EXPECT_TRUE(std::equal(signature.begin(), signature.end(), bytes.begin())) << path;
        EXPECT_EQ(big_endian(bytes, 16), size) << path;
        EXPECT_EQ(big_endian(bytes, 20), size) << path;
        EXPECT_EQ(bytes[25], 6) << path;  // RGBA
    }

    const auto icns = read("icons/icon.icns");
    ASSERT_GT(icns.size(), 8u);
    EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
    EXPECT_EQ(big_endian(icns, 4), icns.size());

    const auto ico = read("icons/icon.ico");
    ASSERT_GT(ico.size(), 6u);
    // ICO header fields are 16-bit little-endian: the reserved word must be 0 and the image type
    // 1.
    EXPECT_EQ(ico[0] | ico[1] << 8, 0);
    EXPECT_EQ(ico[2] | ico[3] << 8, 1);
    const int images = ico[4] | ico[5] << 8;
    EXPECT_GT(images, 0);
    // Each directory entry is 16 bytes after the 6-byte header, so a file declaring 3 images needs
    // at least 54 bytes.
    ASSERT_GE(ico.size(), 6u + 16u * images);

    auto context = build_app_context(AssetProvider{});
    ASSERT_TRUE(context.ok());
    for (const auto& icon : context->config.bundle.icons) EXPECT_FALSE(read(icon).empty()) << icon;
}

}  // namespace
}  // namespace parlandrix::config
