// The memory soak's data sets (bench/soak): the soak's lively data, counted in polls, and
// answers no platform sends, each under the program's caps, served the same on every poll.

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fake_platform.hpp"
#include "strict_json.hpp"

namespace velmora::fake {

namespace {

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

// Room left for the texts of an answer under the byte cap (8 MiB), its records around them.
constexpr std::size_t kTextRoom = 8 * 1024 * 1024 - 64 * 1024;

// Answers whose every text the dashboard shows is long: the next course's subject and room,
// five unread rooms' names, five homework subjects and due dates, the user's first name.
struct LongTexts {
  explicit LongTexts(TextShape shape)
      : homework(homework_of(shape)),
        chat_rooms(chat_rooms_of(shape)),
        user(user_of(shape)),
        subject(long_text(shape, kTextRoom / 2)),
        room(long_text(shape, kTextRoom / 2)) {}

  std::string timetable() const { return course_in_an_hour(subject, room).dump(); }

  static std::string homework_of(TextShape shape) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 5; ++i)
      list.push_back({{"id", 30000 + i},
                      {"subject_id", long_text(shape, kTextRoom / 10)},
                      {"due_date", long_text(shape, kTextRoom / 10)},
                      {"description", "<p>Exercices 1 à 3</p>"},
                      {"is_published", true}});
    return list.dump();
  }
  static std::string chat_rooms_of(TextShape shape) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 5; ++i)
      list.push_back({{"_id", fmt::format("room-long-{}", i)},
                      {"type", "group"},
                      {"name", long_text(shape, kTextRoom / 5)},
                      {"lastMessageAt", 1702461600000 + i},
                      {"unread", i + 1}});
    return list.dump();
  }
  static std::string user_of(TextShape shape) {
    auto user = FakePlatform::demo_account().user;
    user["firstName"] = long_text(shape, kTextRoom);
    return user.dump();
  }

  std::string homework;
  std::string chat_rooms;
  std::string user;
  std::string subject;
  std::string room;
};

// Fragments of megabytes of markup around a short text: five homework descriptions and five
// timeline messages, each element three bytes of markup.
std::string markup_around(std::string_view text, std::size_t bytes) {
  std::string out;
  out.reserve(bytes);
  while (out.size() + 3 + text.size() <= bytes) out += "<i>";
  return out.append(text);
}

struct LongMarkup {
  std::string homework = [] {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 5; ++i)
      list.push_back({{"id", 40000 + i},
                      {"subject_id", "MATHS"},
                      {"due_date", "2026-01-06"},
                      {"description", markup_around(fmt::format("Exercices {}", i), kTextRoom / 5)},
                      {"is_published", true}});
    return list.dump();
  }();
  std::string timeline = [] {
    nlohmann::json results = nlohmann::json::array();
    for (int i = 0; i < 5; ++i)
      results.push_back({{"_id", fmt::format("markup-{}", i)},
                         {"type", "NEWS"},
                         {"message", markup_around(fmt::format("Réunion {}", i), kTextRoom / 5)}});
    return nlohmann::json{{"status", "ok"}, {"results", results}}.dump();
  }();
};

// The answers a data set serves the same on every poll; an empty one is the lively data's.
struct FixedAnswers {
  std::string homework;
  std::string timeline;
  std::string chat_rooms;
  std::string user;
  std::shared_ptr<const LongTexts> long_texts;  // the timetable, made per request
};

FixedAnswers fixed_answers(SoakData data) {
  const auto with_long_texts = [](TextShape shape) {
    auto texts = std::make_shared<const LongTexts>(shape);
    return FixedAnswers{texts->homework, {}, texts->chat_rooms, texts->user, texts};
  };
  switch (data) {
    case SoakData::at_caps: {
      const SoakAnswersAtCaps caps;
      return {caps.homework, caps.timeline, caps.chat_rooms, {}, {}};
    }
    case SoakData::kept_member:
    case SoakData::kept_at_cap:
    case SoakData::long_message:
      return {{}, hostile_timeline(data), {}, {}, {}};
    case SoakData::long_words:
      return with_long_texts(TextShape::word);
    case SoakData::long_prose:
      return with_long_texts(TextShape::words);
    case SoakData::long_accents:
      return with_long_texts(TextShape::two_byte);
    case SoakData::long_markup: {
      const LongMarkup markup;
      return {markup.homework, markup.timeline, {}, {}, {}};
    }
    case SoakData::ordinary:
      break;
  }
  return {};
}

constexpr std::array<std::pair<std::string_view, SoakData>, 9> kSoakDataNames = {{
    {"ordinary", SoakData::ordinary},
    {"at-caps", SoakData::at_caps},
    {"kept-member", SoakData::kept_member},
    {"kept-at-cap", SoakData::kept_at_cap},
    {"long-message", SoakData::long_message},
    {"long-words", SoakData::long_words},
    {"long-prose", SoakData::long_prose},
    {"long-accents", SoakData::long_accents},
    {"long-markup", SoakData::long_markup},
}};

}  // namespace

nlohmann::json course_in_an_hour(const std::string& subject, const std::string& room) {
  const auto start = std::chrono::system_clock::now() + std::chrono::hours(1);
  return nlohmann::json::array({{{"_id", "c-long"},
                                 {"subjectId", subject},
                                 {"startDate", local_time_text(start)},
                                 {"endDate", local_time_text(start + std::chrono::hours(1))},
                                 {"roomLabels", {room}},
                                 {"teacherIds", {"t-1"}}}});
}

std::string long_text(TextShape shape, std::size_t bytes) {
  const std::string_view unit = shape == TextShape::word       ? "W"
                                : shape == TextShape::words    ? "devoir de mathematiques pour lundi "
                                : shape == TextShape::two_byte ? "é"
                                                               : "📚";
  std::string out;
  out.reserve(bytes);
  while (out.size() + unit.size() <= bytes) out += unit;
  return out;
}

std::optional<SoakData> soak_data_named(std::string_view name) {
  for (const auto& [known, data] : kSoakDataNames)
    if (known == name) return data;
  return std::nullopt;
}

void register_soak_routes(FakePlatform& platform, SoakData data) {
  // Each poll ends with the chat rooms; that request counts the polls.
  auto polls = std::make_shared<std::atomic<std::int64_t>>(0);
  auto fixed = std::make_shared<const FixedAnswers>(fixed_answers(data));
  platform.route("GET", "/diary/homeworks/own/{first}/{last}/{structure}",
                 [&platform, polls, fixed](const Request& request) {
                   if (!platform.signed_in_account(request)) return unauthorized();
                   if (!fixed->homework.empty()) return Response::json(200, fixed->homework);
                   const auto first = request.params.at("first").substr(0, 10);
                   return Response::json(200, soak_homework(polls->load(), first).dump());
                 });
  platform.route("GET", "/timeline/lastNotifications", [&platform, polls, fixed](const Request& request) {
    if (!platform.signed_in_account(request)) return unauthorized();
    if (!fixed->timeline.empty()) return Response::json(200, fixed->timeline);
    return Response::json(200, soak_timeline(polls->load()).dump());
  });
  platform.route("GET", "/chat/rooms", [&platform, polls, fixed](const Request& request) {
    if (!platform.signed_in_account(request)) return Response::text(401, "Unauthorized");
    const auto n = ++*polls;
    platform.clear_requests();  // a week of polls would fill the request log
    if (n % 300 == 0) platform.push_chat_frame(call_started({{"voiceOnly", n % 600 == 0}}).dump());
    return Response::json(200, fixed->chat_rooms.empty() ? soak_chat_rooms(n).dump() : fixed->chat_rooms);
  });
  if (fixed->long_texts) {
    platform.route("POST", "/edt/structures/{structure}/common/courses/{start}/{end}",
                   [&platform, fixed](const Request& request) {
                     if (!platform.signed_in_account(request)) return unauthorized();
                     return Response::json(200, fixed->long_texts->timetable());
                   });
    platform.route("GET", "/auth/oauth2/userinfo", [&platform, fixed](const Request& request) {
      if (!platform.signed_in_account(request)) return unauthorized();
      return Response::json(200, fixed->user);
    });
  }
  platform.route("GET", "/soak/polls", [polls](const Request&) {
    return Response::json(200, nlohmann::json{{"polls", polls->load()}}.dump());
  });
}

}  // namespace velmora::fake
