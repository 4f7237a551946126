// The demo server's lively data: a course about to start, homework handed out
// as time goes by, and calls on demand.

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fake_platform.hpp"
#include "strict_json.hpp"

namespace velmora::fake {

namespace {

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

Response unauthorized() { return Response::json(401, R"({"error":"unauthorized"})"); }

constexpr std::array<const char*, 6> kSoakSubjects = {"MATHS",    "FRANCAIS", "ANGLAIS",
                                                      "PHYSIQUE", "SVT",      "HIST-GEO"};

// The six latest homework, one more every third poll, the oldest leaving.
nlohmann::json soak_homework(std::int64_t polls, const std::string& first_day) {
  nlohmann::json list = nlohmann::json::array();
  for (std::int64_t k = std::max<std::int64_t>(0, polls / 3 - 5); k <= polls / 3; ++k) {
    const char* subject = kSoakSubjects[static_cast<std::size_t>(k) % kSoakSubjects.size()];
    list.push_back(
        {{"id", 10000 + k},
         {"subject_id", subject},
         {"subject_label", subject},
         {"due_date", first_day},
         {"description", fmt::format("<p>Exercices {} à {} page {}</p>", k % 20, k % 20 + 3, k % 300)},
         {"color", "#f5a623"},
         {"is_published", true},
         {"audience", {{"id", "3eme-B"}, {"label", "3e B"}}},
         {"attachments", nlohmann::json::array()}});
  }
  return list;
}

// The ten latest timeline entries, one more every fifth poll.
nlohmann::json soak_timeline(std::int64_t polls) {
  static constexpr std::array<std::pair<const char*, const char*>, 3> kKinds = {{
      {"MESSAGERIE", "Mme Dupont vous a envoyé un message : sortie n° {}"},
      {"HOMEWORKS", "Nouveau devoir n° {} pour <b>lundi</b>"},
      {"NEWS", "Actualité n° {} : réunion parents-professeurs"},
  }};
  nlohmann::json results = nlohmann::json::array();
  for (std::int64_t k = polls / 5; k >= std::max<std::int64_t>(0, polls / 5 - 9); --k) {
    const auto& [type, text] = kKinds[static_cast<std::size_t>(k) % kKinds.size()];
    results.push_back({{"_id", fmt::format("6571a0c2e4b0a1d2{:08x}", k)},
                       {"type", type},
                       {"event-type", "SOAK"},
                       {"message", fmt::format(fmt::runtime(text), k)},
                       {"date", {{"$date", 1702461600000 + k * 60000}}},
                       {"params", nlohmann::json::object()}});
  }
  return {{"status", "ok"}, {"number", results.size()}, {"results", results}};
}

// Two rooms whose unread counts rise and fall back to zero.
nlohmann::json soak_chat_rooms(std::int64_t polls) {
  return nlohmann::json::array({{{"_id", "room-3b"},
                                 {"type", "group"},
                                 {"title", "3e B - Vie de classe"},
                                 {"lastMessageAt", 1702461600000 + polls * 1000},
                                 {"unread", polls / 7 % 5},
                                 {"members", {{{"id", "u-12"}, {"displayName", "Mme Dupont"}}}}},
                                {{"_id", "room-dm-12"},
                                 {"type", "direct"},
                                 {"name", "Mme Dupont"},
                                 {"lastMessageAt", 1702375200000 + polls * 1000},
                                 {"unread", polls / 13 % 3},
                                 {"members", {{{"id", "u-12"}}}}}});
}

// A list of the most entries the program reads from one answer, just under the
// answer's byte cap (8 MiB): each entry padded by its text member `padded`.
std::string list_at_caps(const std::function<nlohmann::json(std::size_t)>& entry, const char* padded) {
  constexpr std::size_t kEntries = 10'000;
  constexpr std::size_t kEntrySize = (8 * 1024 * 1024 - 64 * 1024) / kEntries;
  std::string out = "[";
  for (std::size_t i = 0; i < kEntries; ++i) {
    auto value = entry(i);
    value[padded] = "";
    const std::size_t bare = value.dump().size() + 1;  // with its comma
    value[padded] = std::string(kEntrySize > bare ? kEntrySize - bare : 0, 'p');
    out += (i ? "," : "") + value.dump();
  }
  return out + "]";
}

struct SoakAnswersAtCaps {
  std::string homework = list_at_caps(
      [](std::size_t i) {
        return nlohmann::json{{"id", 20000 + i}, {"subject_id", "MATHS"}, {"due_date", "2026-01-06"}};
      },
      "description");
  std::string timeline =
      R"({"status":"ok","results":)" +
      list_at_caps(
          [](std::size_t i) {
            return nlohmann::json{
                {"_id", fmt::format("caps-{}", i)}, {"type", "NEWS"}, {"params", {{"i", i}}}};
          },
          "message") +
      "}";
  std::string chat_rooms = list_at_caps(
      [](std::size_t i) {
        return nlohmann::json{{"_id", fmt::format("room-{}", i)}, {"type", "group"}, {"unread", 0}};
      },
      "title");
};

// A timeline answer whose one entry is `head`, `filler` `count` times, then `tail`.
std::string timeline_of_one_entry(const std::string& head, std::string_view filler, std::size_t count,
                                  std::string_view tail) {
  std::string out = R"({"status":"ok","results":[)" + head;
  out.reserve(out.size() + filler.size() * count + tail.size() + 2);
  for (std::size_t i = 0; i < count; ++i) out += filler;
  return out.append(tail) + "]}";
}

// How many fillers keep such an answer just under the byte cap.
std::size_t fillers_under_the_cap(const std::string& head, std::string_view filler, std::string_view tail) {
  constexpr std::size_t kSize = 8 * 1024 * 1024 - 4 * 1024;
  return (kSize - timeline_of_one_entry(head, filler, 0, tail).size()) / filler.size();
}

// Hostile answers: no platform sends them, each stays under the byte cap.
std::string hostile_timeline(SoakData data) {
  const std::string head = R"({"_id":"hostile","type":"NEWS","message":"Réunion","extra":[[])";
  const std::string message = R"({"_id":"hostile","type":"NEWS","message":")";
  switch (data) {
    case SoakData::kept_member:  // one member the program keeps, of about 2.8 million empty arrays
      return timeline_of_one_entry(head, ",[]", fillers_under_the_cap(head, ",[]", "]}"), "]}");
    case SoakData::kept_at_cap:  // the most empty arrays the answer may hold, besides its 8 other values
      return timeline_of_one_entry(head, ",[]", strict_json::max_values - 9, "]}");
    case SoakData::long_message:  // a message of one 8 MiB word
      return timeline_of_one_entry(message, "S", fillers_under_the_cap(message, "S", "\"}"), "\"}");
    default:
      return {};
  }
}

}  // namespace

std::optional<SoakData> soak_data_named(std::string_view name) {
  if (name == "ordinary") return SoakData::ordinary;
  if (name == "at-caps") return SoakData::at_caps;
  if (name == "kept-member") return SoakData::kept_member;
  if (name == "kept-at-cap") return SoakData::kept_at_cap;
  if (name == "long-message") return SoakData::long_message;
  return std::nullopt;
}

void register_soak_routes(FakePlatform& platform, SoakData data) {
  // Each poll ends with the chat rooms; that request counts the polls.
  auto polls = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<const SoakAnswersAtCaps> at_caps;
  if (data == SoakData::at_caps) at_caps = std::make_shared<const SoakAnswersAtCaps>();
  platform.route("GET", "/diary/homeworks/own/{first}/{last}/{structure}",
                 [&platform, polls, at_caps](const Request& request) {
                   if (!platform.signed_in_account(request)) return unauthorized();
                   if (at_caps) return Response::json(200, at_caps->homework);
                   const auto first = request.params.at("first").substr(0, 10);
                   return Response::json(200, soak_homework(polls->load(), first).dump());
                 });
  auto hostile = std::make_shared<const std::string>(hostile_timeline(data));
  platform.route("GET", "/timeline/lastNotifications",
                 [&platform, polls, at_caps, hostile](const Request& request) {
                   if (!platform.signed_in_account(request)) return unauthorized();
                   if (at_caps) return Response::json(200, at_caps->timeline);
                   if (!hostile->empty()) return Response::json(200, *hostile);
                   return Response::json(200, soak_timeline(polls->load()).dump());
                 });
  platform.route("GET", "/chat/rooms", [&platform, polls, at_caps](const Request& request) {
    if (!platform.signed_in_account(request)) return Response::text(401, "Unauthorized");
    const auto n = ++*polls;
    platform.clear_requests();  // a week of polls would fill the request log
    if (n % 300 == 0) platform.push_chat_frame(call_started({{"voiceOnly", n % 600 == 0}}).dump());
    return Response::json(200, at_caps ? at_caps->chat_rooms : soak_chat_rooms(n).dump());
  });
  platform.route("GET", "/soak/polls", [polls](const Request&) {
    return Response::json(200, nlohmann::json{{"polls", polls->load()}}.dump());
  });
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
