#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtk/glib_proxy.hpp"

namespace {

// As GLib 2.74 and its libproxy resolver read the environment's addresses (each refusal was
// seen as a warning quoting the address).
TEST(GlibProxy, RefusesWhatItsResolverCannotRead) {
  struct Case {
    std::string address;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:3128", false},
      {"HTTP://Vq7Xorn:s3cr3t@127.0.0.1:3128", false},
      {"http://Vq7Xorn:Om8r7 Fz3l4se@127.0.0.1:3128", false},
      {"http://Vq7Xorn:Tr@mWq9/42@127.0.0.1:3128", false},  // the host "mWq9"
      {"socks://127.0.0.1:1080", false},
      {"direct://", false},
      // No scheme: what comes before the first ":" is taken for one.
      {"Vq7Xorn:Cl0v6Qn1se@127.0.0.1:3128", true},
      {"Kz4Wyl8:Oq9k Elm7z@127.0.0.1:3128", true},
      {"proxy.test:3128", true},
      {"127.0.0.1:3128", true},
      {"http://127.0.0.1:99999", true},
      {"http://Vq7Xorn:%zz@127.0.0.1:3128", true},
      {"http://127.0.0.1:3128 ", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(velmora::shell::gtk::glib_refuses_proxy(c.address), c.refused) << c.address;
}

}  // namespace
