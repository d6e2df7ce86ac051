// What a PNG's metadata takes once read: libpng inflates compressed text and
// profiles while libvips reads the header, before any budget can be checked,
// and libvips caps each chunk but not their number.
#pragma once

#include <cstdint>
#include <filesystem>

namespace kovira::host {

// The bytes the ancillary chunks of the PNG file hold once inflated (text,
// profile, EXIF and the rest; pixel data and the palette not counted), and a
// little for each chunk, so that their number counts too. The
// count stops early once it passes `limit`, so a bomb costs no more than the
// limit's worth of inflating; anything above `limit` means "too much". A file
// that is no PNG, or damaged, counts what was found before the damage.
std::uint64_t pngMetadataBytes(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace kovira::host
