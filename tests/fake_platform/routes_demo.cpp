// The demo server's lively data: a course about to start, homework handed out
// as time goes by, and calls on demand.

#include <array>
#include <chrono>
#include <ctime>
#include <string>

#include "fake_platform.hpp"

namespace velmora::fake {

std::string local_time_text(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &local);
  return text.data();
}

nlohmann::json call_started(const nlohmann::json& request) {
  const auto text = [&](const char* key, const char* fallback) {
    auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };
  auto voice = request.find("voiceOnly");
  return {{"event", "call-started"},
          {"roomId", text("roomId", "room-3b")},
          {"startedBy", text("startedBy", "u-12")},
          {"voiceOnly", voice != request.end() && voice->is_boolean() && voice->get<bool>()}};
}

void publish_demo_homework(FakePlatform& platform) {
  static constexpr std::array<std::pair<const char*, const char*>, 4> kWork = {{
      {"PHYSIQUE", "<p>Compte rendu du TP sur les circuits</p>"},
      {"ANGLAIS", "<p>Write a short story (150 words)</p>"},
      {"HIST-GEO", "<p>Réviser la frise chronologique</p>"},
      {"MATHS", "<p>Exercices 3 et 4 page 112</p>"},
  }};
  const auto published = platform.published_homework().size();
  const auto& [subject, description] = kWork[published % kWork.size()];
  platform.publish_homework({static_cast<std::int64_t>(5000 + published), 2, subject, description});
}

void register_demo_routes(FakePlatform& platform) {
  const auto start = std::chrono::system_clock::now() + std::chrono::minutes(8);
  platform.publish_course({{"_id", "c-demo-soon"},
                           {"structureId", "0751234A"},
                           {"subjectId", "PHYSIQUE"},
                           {"startDate", local_time_text(start)},
                           {"endDate", local_time_text(start + std::chrono::hours(1))},
                           {"roomLabels", {"Labo 1"}},
                           {"teacherIds", {"t-5"}}});

  platform.route("POST", "/demo/call", [&platform](const Request& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    const auto frame = call_started(body.is_object() ? body : nlohmann::json::object());
    platform.push_chat_frame(frame.dump());
    return Response::json(200, frame.dump());
  });
  platform.route("POST", "/demo/homework", [&platform](const Request&) {
    publish_demo_homework(platform);
    return Response::json(200, R"({"published":true})");
  });
}

}  // namespace velmora::fake
