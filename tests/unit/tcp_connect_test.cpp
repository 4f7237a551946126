#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tcp_connect.hpp"

namespace velmora {
namespace {

using boost::asio::ip::tcp;

std::vector<tcp::endpoint> endpoints(const std::vector<std::string>& addresses) {
  std::vector<tcp::endpoint> out;
  for (const auto& address : addresses) out.emplace_back(boost::asio::ip::make_address(address), 443);
  return out;
}

TEST(ConnectionOrder, FamiliesAlternateFromTheFirstAddresssFamilyEachInTheResolversOrder) {
  struct Case {
    std::string label;
    std::vector<std::string> resolved;
    std::vector<std::string> tried;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one address", {"::1"}, {"::1"}},
      {"IPv4 only", {"192.0.2.1", "192.0.2.2", "192.0.2.3"}, {"192.0.2.1", "192.0.2.2", "192.0.2.3"}},
      {"IPv6 only", {"2001:db8::2", "2001:db8::1"}, {"2001:db8::2", "2001:db8::1"}},
      {"IPv6 first, grouped",
       {"::1", "2001:db8::1", "127.0.0.1", "192.0.2.1"},
       {"::1", "127.0.0.1", "2001:db8::1", "192.0.2.1"}},
      {"IPv4 first, grouped",
       {"192.0.2.1", "192.0.2.2", "2001:db8::1", "2001:db8::2"},
       {"192.0.2.1", "2001:db8::1", "192.0.2.2", "2001:db8::2"}},
      {"more of the first family",
       {"2001:db8::1", "2001:db8::2", "2001:db8::3", "192.0.2.1"},
       {"2001:db8::1", "192.0.2.1", "2001:db8::2", "2001:db8::3"}},
      {"more of the second family",
       {"192.0.2.1", "2001:db8::1", "2001:db8::2", "2001:db8::3"},
       {"192.0.2.1", "2001:db8::1", "2001:db8::2", "2001:db8::3"}},
      {"already mixed",
       {"2001:db8::1", "192.0.2.1", "192.0.2.2", "2001:db8::2"},
       {"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"}},
      // An IPv4-mapped IPv6 address is reached over an IPv6 socket: it counts as IPv6.
      {"IPv4-mapped",
       {"::ffff:192.0.2.1", "::ffff:192.0.2.2", "192.0.2.3"},
       {"::ffff:192.0.2.1", "192.0.2.3", "::ffff:192.0.2.2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connection_order(endpoints(c.resolved)), endpoints(c.tried)) << c.label;
  }
}

TEST(ConnectionOrder, KeepsEachAddresssPort) {
  const std::vector<tcp::endpoint> resolved = {{boost::asio::ip::make_address("::1"), 1},
                                               {boost::asio::ip::make_address("::1"), 2},
                                               {boost::asio::ip::make_address("127.0.0.1"), 3}};
  const std::vector<tcp::endpoint> tried = {resolved[0], resolved[2], resolved[1]};
  EXPECT_EQ(connection_order(resolved), tried);
}

}  // namespace
}  // namespace velmora
