#include "fake_platform.hpp"
#include "routes_chat.hpp"

namespace velmora::fake {

// Every area of the platform registers its routes here.
void register_platform_routes(FakePlatform& platform) {
  register_auth_routes(platform);
  register_dashboard_routes(platform);
  register_chat_routes(platform);
}

}  // namespace velmora::fake
