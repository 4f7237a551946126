// The application's icons and the page's brand logo are one picture: every icon
// file (each image of the .ico and .icns ones too), and the default window icon
// (also the notification-area icon), matches the page's SVG logo drawn at the
// same size.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app_context.hpp"

namespace {

const std::string kSource = VELMORA_SOURCE_DIR;
const std::string kPageLogo = kSource + "/ui/public/pelmo/logo-velmora.svg";

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Image pixels_of(GdkPixbuf* read) {
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(read, FALSE, 0, 0, 0);
  Image image{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < image.height; ++y)
    image.rgba.insert(image.rgba.end(), pixels + y * stride, pixels + y * stride + image.width * 4);
  g_object_unref(pixbuf);
  return image;
}

// A picture file decoded (an SVG drawn) at `size` pixels square.
std::optional<Image> load(const std::string& path, int size) {
  GError* error = nullptr;
  GdkPixbuf* read = gdk_pixbuf_new_from_file_at_scale(path.c_str(), size, size, FALSE, &error);
  if (!read) {
    ADD_FAILURE() << path << ": " << error->message;
    g_clear_error(&error);
    return std::nullopt;
  }
  Image image = pixels_of(read);
  g_object_unref(read);
  return image;
}

// An image in memory (the PNG images inside .ico and .icns files).
std::optional<Image> decode(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool read =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error);
  std::optional<Image> image;
  if (read)
    image = pixels_of(gdk_pixbuf_loader_get_pixbuf(loader));
  else
    ADD_FAILURE() << error->message;
  g_clear_error(&error);
  g_object_unref(loader);
  return image;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t number(std::string_view bytes, std::size_t at, int width, bool big_endian) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    auto byte = static_cast<std::uint8_t>(bytes[at + (big_endian ? i : width - 1 - i)]);
    value = value << 8 | byte;
  }
  return value;
}

// The images of a Windows .ico file (a directory of PNG entries).
std::vector<std::string_view> ico_images(std::string_view file) {
  std::vector<std::string_view> images;
  std::uint32_t count = number(file, 4, 2, false);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t entry = 6 + 16 * i;
    images.push_back(file.substr(number(file, entry + 12, 4, false), number(file, entry + 8, 4, false)));
  }
  return images;
}

// The images of a macOS .icns file (typed chunks of PNG data after an 8-byte header).
std::vector<std::string_view> icns_images(std::string_view file) {
  std::vector<std::string_view> images;
  for (std::size_t at = 8; at + 8 <= file.size();) {
    std::uint32_t length = number(file, at + 4, 4, true);
    if (length < 8) break;
    images.push_back(file.substr(at + 8, length - 8));
    at += length;
  }
  return images;
}

// Mean difference per channel (0..255) of two images of one size; colours are
// weighted by their opacity, so the colour of a transparent pixel does not count.
double mean_difference(const Image& a, const Image& b) {
  double total = 0;
  for (std::size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
    double alpha_a = a.rgba[i + 3] / 255.0, alpha_b = b.rgba[i + 3] / 255.0;
    for (int c = 0; c < 3; ++c) total += std::abs(a.rgba[i + c] * alpha_a - b.rgba[i + c] * alpha_b);
    total += std::abs(a.rgba[i + 3] - b.rgba[i + 3]);
  }
  return total / static_cast<double>(a.rgba.size());
}

// Anti-aliasing differs between the two renderers along edges only.
constexpr double kSamePicture = 4.0;

TEST(BrandPicture, EveryIconFileIsThePageLogo) {
  struct Case {
    const char* file;
    int size;
  };
  for (auto [file, size] :
       {Case{"icons/32x32.png", 32}, Case{"icons/128x128.png", 128}, Case{"icons/128x128@2x.png", 256}}) {
    SCOPED_TRACE(file);
    auto icon = load(kSource + "/" + file, size);
    auto logo = load(kPageLogo, size);
    ASSERT_TRUE(icon && logo);
    ASSERT_EQ(icon->width, size);
    ASSERT_EQ(icon->height, size);
    EXPECT_LT(mean_difference(*icon, *logo), kSamePicture);
  }
}

TEST(BrandPicture, EveryImageOfTheIcoAndIcnsFilesIsThePageLogo) {
  for (const char* file : {"icons/icon.ico", "icons/icon.icns"}) {
    SCOPED_TRACE(file);
    std::string bytes = file_bytes(kSource + "/" + file);
    auto images = std::string_view(file).ends_with(".ico") ? ico_images(bytes) : icns_images(bytes);
    EXPECT_GE(images.size(), 6u);
    for (auto data : images) {
      auto icon = decode(data);
      ASSERT_TRUE(icon);
      SCOPED_TRACE(icon->width);
      ASSERT_EQ(icon->width, icon->height);
      auto logo = load(kPageLogo, icon->width);
      ASSERT_TRUE(logo);
      EXPECT_LT(mean_difference(*icon, *logo), kSamePicture);
    }
  }
}

TEST(BrandPicture, TheWindowAndNotificationAreaIconIsThePageLogo) {
  auto icon = velmora::default_window_icon();
  auto logo = load(kPageLogo, 32);
  ASSERT_TRUE(logo);
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  Image window_icon{32, 32, std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end())};
  ASSERT_EQ(window_icon.rgba.size(), logo->rgba.size());
  EXPECT_LT(mean_difference(window_icon, *logo), kSamePicture);
}

}  // namespace
