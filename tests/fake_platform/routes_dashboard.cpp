// The dashboard's data (timetable, homework, timeline, chat rooms) and the skin
// with its theme file. Answers are shaped like the platform's, with members the
// program does not read, and dated relative to the request so a demo always
// shows a next course and homework due.

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "fake_platform.hpp"

namespace velmora::fake {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// "2026-01-05..." -> that day; nullopt when the text does not start with a date.
std::optional<sys_days> leading_date(const std::string& text) {
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return std::nullopt;
  const year_month_day date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!date.ok()) return std::nullopt;
  return sys_days{date};
}

std::string date_text(sys_days day) {
  const year_month_day date{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

Response unauthorized() { return Response::json(401, R"({"error":"unauthorized"})"); }

nlohmann::json course(const std::string& day, const char* start, const char* end, const char* subject,
                      const char* room, const char* teacher) {
  return {{"_id", fmt::format("c-{}-{}", day, start)},
          {"structureId", "0751234A"},
          {"subjectId", subject},
          {"startDate", fmt::format("{}T{}", day, start)},
          {"endDate", fmt::format("{}T{}", day, end)},
          {"roomLabels", {room}},
          {"teacherIds", {teacher}},
          {"classes", {"3eme-B"}},
          {"groups", nlohmann::json::array()},
          {"dayOfWeek", 1},
          {"color", "#4a90d9"}};
}

// The courses of the requested start day and the day after, deliberately out of order.
Response timetable(const FakePlatform& platform, const Request& request) {
  const auto first = leading_date(request.params.at("start"));
  if (!first) return Response::json(400, R"({"error":"invalid date"})");
  nlohmann::json courses = nlohmann::json::array();
  for (const sys_days day : {*first + days{1}, *first}) {
    const std::string d = date_text(day);
    courses.push_back(course(d, "14:00:00", "15:00:00", "SVT", "Labo 2", "t-4"));
    courses.push_back(course(d, "08:00:00", "09:00:00", "MATHS", "B12", "t-1"));
    courses.push_back(course(d, "10:15:00", "11:15:00", "HIST-GEO", "A03", "t-3"));
    courses.push_back(course(d, "09:00:00", "10:00:00", "FRANCAIS", "B12", "t-2"));
  }
  for (auto& published : platform.published_courses()) courses.push_back(std::move(published));
  return Response::json(200, courses.dump());
}

Response homework(const FakePlatform& platform, const Request& request) {
  const auto first = leading_date(request.params.at("first"));
  if (!first) return Response::json(400, R"({"error":"invalid date"})");
  struct Item {
    int id;
    int due_in_days;
    const char* subject;
    const char* description;
    bool published;
  };
  const Item items[] = {
      {4102, 3, "MATHS", "<p>Exercices 12 à 15 page 87</p>", true},
      {4098, 1, "FRANCAIS", "<p>Lire le chapitre 3 de <em>Bel-Ami</em></p>", true},
      {4110, 7, "SVT", "<p>Préparer l'exposé sur la photosynthèse</p>", false},
      {4105, 1, "ANGLAIS", "<p>Learn the irregular verbs (list 2)</p>", true},
  };
  nlohmann::json list = nlohmann::json::array();
  for (const Item& item : items) {
    list.push_back({{"id", item.id},
                    {"subject_id", item.subject},
                    {"subject_label", item.subject},
                    {"due_date", date_text(*first + days{item.due_in_days})},
                    {"description", item.description},
                    {"color", "#f5a623"},
                    {"is_published", item.published},
                    {"audience", {{"id", "3eme-B"}, {"label", "3e B"}}},
                    {"attachments", nlohmann::json::array()}});
  }
  for (const PublishedHomework& item : platform.published_homework()) {
    list.push_back({{"id", item.id},
                    {"subject_id", item.subject},
                    {"subject_label", item.subject},
                    {"due_date", date_text(*first + days{item.due_in_days})},
                    {"description", item.description},
                    {"color", "#7ed321"},
                    {"is_published", true}});
  }
  return Response::json(200, list.dump());
}

constexpr const char* kTimeline = R"({"status":"ok","number":3,"results":[
 {"_id":"6571a0c2e4b0a1d2c3f40001","type":"MESSAGERIE","event-type":"SEND-MESSAGE",
  "message":"<a href=\"/userbook/annuaire#/u-12\">Mme Dupont</a> vous a envoyé un message : Sortie au musée",
  "date":{"$date":1702461600000},"sender":"u-12","params":{"uri":"/conversation/conversation#/read-mail/42","subject":"Sortie au musée"},
  "resource":"42","recipients":[{"userId":"8f2c1e04-5b7a-4d0e-9a51-3c6b2d7e9f10","unread":true}],"reported":false},
 {"_id":"6571a0c2e4b0a1d2c3f40002","type":"HOMEWORKS","event-type":"HOMEWORK_PUBLISHED",
  "message":"Nouveau devoir en mathématiques pour le <b>lundi</b>","date":{"$date":1702458000000},
  "params":{"resourceUri":"/homeworks#/view-homeworks/4102"}},
 {"_id":"6571a0c2e4b0a1d2c3f40003","type":"NEWS","event-type":"NEWS-PUBLISHED",
  "message":"Actualité : réunion parents-professeurs jeudi à 18 h","date":{"$date":1702371600000},"params":{}}
]})";

constexpr const char* kChatRooms = R"([
 {"_id":"room-3b","type":"group","title":"3e B - Vie de classe","name":null,"lastMessageAt":1702461600000,"unread":2,
  "members":[{"id":"u-12","displayName":"Mme Dupont"},{"id":"8f2c1e04-5b7a-4d0e-9a51-3c6b2d7e9f10","displayName":"Jeanne Martin"}],
  "picture":{"url":"/chat/rooms/room-3b/picture","width":64,"height":64}},
 {"_id":"room-dm-12","type":"direct","title":null,"name":"Mme Dupont","lastMessageAt":1702375200000,"unread":0,
  "members":[{"id":"u-12"}]}
])";

constexpr const char* kSkin = "bleu-academie";
constexpr const char* kTheme =
    R"({"skin":"bleu-academie","headerColor":"#1d3c6e","siderColor":"#f2f5fa","primaryColor":"#2a6ebb",)"
    R"("secondaryColor":"#f39200","logo":"/assets/themes/bleu-academie/img/logo.png","fonts":["Roboto"]})";

}  // namespace

void register_dashboard_routes(FakePlatform& platform) {
  platform.route("POST", "/edt/structures/{structure}/common/courses/{start}/{end}",
                 [&platform](const Request& request) {
                   if (!platform.signed_in_account(request)) return unauthorized();
                   return timetable(platform, request);
                 });
  platform.route("GET", "/diary/homeworks/own/{first}/{last}/{structure}",
                 [&platform](const Request& request) {
                   if (!platform.signed_in_account(request)) return unauthorized();
                   return homework(platform, request);
                 });
  platform.route("GET", "/timeline/lastNotifications", [&platform](const Request& request) {
    if (!platform.signed_in_account(request)) return unauthorized();
    return Response::json(200, kTimeline);
  });
  platform.route("GET", "/chat/rooms", [&platform](const Request& request) {
    if (!platform.signed_in_account(request)) return Response::text(401, "Unauthorized");
    return Response::json(200, kChatRooms);
  });
  platform.route("GET", "/skin", [](const Request&) {
    return Response::json(200, nlohmann::json{{"skin", kSkin}}.dump())
        .with_header("Set-Cookie", "skin=" + std::string(kSkin) + "; Path=/");
  });
  platform.route("GET", "/assets/themes/{skin}/dashboard.json", [](const Request& request) {
    if (request.params.at("skin") != kSkin) return Response::text(404, "Not Found");
    return Response::json(200, kTheme);
  });
}

}  // namespace velmora::fake
