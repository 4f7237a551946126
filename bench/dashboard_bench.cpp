// fetch_dashboard on loopback against the fake platform, next to the same four
// requests made one after the other by the curl command line (one process,
// so curl reuses its connection too). The ratio of the two is the figure.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include "dashboard.hpp"
#include "fake_platform.hpp"
#include "session.hpp"

namespace {

using velmora::fake::FakePlatform;

// Monday 5 January 2026, 09:30, so the demo timetable and homework answer.
const std::function<velmora::LocalTime()> kClock = [] {
  using namespace std::chrono;
  return velmora::LocalTime{local_days{2026y / January / 5} + 9h + 30min};
};

struct Signed {
  FakePlatform platform;
  velmora::SessionState state;
  std::string cookie;
  Signed() {
    platform.start();
    auto client = velmora::PelmoClient::create(platform.url());
    const auto account = FakePlatform::demo_account();
    (void)velmora::send_login_request(*client, account.email, account.password);
    auto user = velmora::parse_user_info(account.user.dump());
    cookie = client->cookie_header().value_or("");
    state.replace(velmora::Session{*client, *user, platform.url()});
  }
};

// The paths fetch_dashboard asks for, read from the platform's log of one fetch.
std::string curl_command(Signed& s) {
  s.platform.clear_requests();
  std::ostringstream ignored;
  (void)velmora::fetch_dashboard(s.state, kClock, ignored);
  std::string command = "curl -s -o /dev/null";
  bool first = true;
  for (const auto& r : s.platform.requests()) {
    if (!first) command += " --next -s -o /dev/null";
    first = false;
    command += " -H 'Cookie: " + s.cookie + "' -A velmora-desktop";
    if (r.method == "POST") command += " -H 'Content-Type: application/json' --data-raw '" + r.body + "'";
    command += " '" + s.platform.url() + r.path + (r.query.empty() ? "" : "?" + r.query) + "'";
  }
  return command;
}

void BM_FetchDashboard(benchmark::State& bench) {
  Signed s;
  std::ostringstream diagnostics;
  for (auto _ : bench) {
    auto dashboard = velmora::fetch_dashboard(s.state, kClock, diagnostics);
    benchmark::DoNotOptimize(dashboard);
    diagnostics.str("");
  }
}
BENCHMARK(BM_FetchDashboard)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlCommandLineFourRequests(benchmark::State& bench) {
  Signed s;
  const std::string command = curl_command(s);
  if (s.platform.requests().size() != 4) bench.SkipWithError("the dashboard did not make four requests");
  for (auto _ : bench) {
    if (std::system(command.c_str()) != 0) bench.SkipWithError("curl failed");
  }
}
BENCHMARK(BM_CurlCommandLineFourRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
