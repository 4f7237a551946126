#include <gtest/gtest.h>

#include "plugins/opener.hpp"

namespace {

using velmora::shell::plugins::Opener;

const velmora::shell::UrlScope kRules{{{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}}, {}};

TEST(Opener, AddressRules) {
  Opener opener(kRules);
  struct Case {
    const char* url;
    bool allowed;
  };
  for (auto [url, allowed] : std::initializer_list<Case>{
           {"https://ent.exemple.fr/", true},
           {"http://ent.exemple.fr/x?y=1", true},
           {"mailto:prof@exemple.fr", true},
           {"tel:+33123456789", true},
           {"file:///etc/passwd", false},
           {"javascript:alert(1)", false},
           {"ftp://exemple.fr/", false},
           {"velmora://localhost/index.html", false},
           {"https:", false},
           {" https://exemple.fr/", false},
           {"", false},
       }) {
    EXPECT_EQ(opener.allows(url), allowed) << url;
  }
}

}  // namespace
