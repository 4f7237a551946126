// The application's icons and the page's brand logo are one picture: every icon
// file, and the default window icon (also the notification-area icon), matches
// the page's SVG logo rendered at the same size.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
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

// A picture file decoded (an SVG drawn) at `size` pixels square.
std::optional<Image> load(const std::string& path, int size) {
  GError* error = nullptr;
  GdkPixbuf* read = gdk_pixbuf_new_from_file_at_scale(path.c_str(), size, size, FALSE, &error);
  if (!read) {
    ADD_FAILURE() << path << ": " << error->message;
    g_clear_error(&error);
    return std::nullopt;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(read, FALSE, 0, 0, 0);
  g_object_unref(read);
  Image image{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < image.height; ++y)
    image.rgba.insert(image.rgba.end(), pixels + y * stride, pixels + y * stride + image.width * 4);
  g_object_unref(pixbuf);
  return image;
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
