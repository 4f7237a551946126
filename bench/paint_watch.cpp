// Waits until the X display shows a painted page and prints the moment, in
// CLOCK_MONOTONIC nanoseconds. "Painted": the screen holds at least
// `min_colours` distinct colours on a coarse grid (a blank or single-colour
// window holds one or two). Gives up after `timeout_ms` (exit 1).
//   paint_watch [min_colours=8] [timeout_ms=30000]

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <unordered_set>

namespace {

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t min_colours = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const long long timeout_ns = (argc > 2 ? std::strtoll(argv[2], nullptr, 10) : 30000) * 1000000LL;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "paint_watch: no X display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  const long long start = monotonic_ns();
  while (monotonic_ns() - start < timeout_ns) {
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image) {
      std::unordered_set<unsigned long> colours;
      for (int y = 0; y < attributes.height && colours.size() < min_colours; y += 4)
        for (int x = 0; x < attributes.width && colours.size() < min_colours; x += 4)
          colours.insert(XGetPixel(image, x, y));
      XDestroyImage(image);
      if (colours.size() >= min_colours) {
        std::printf("%lld\n", monotonic_ns());
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 1;
}
