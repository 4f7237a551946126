#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models.hpp"

using namespace velmora;

namespace {

std::string homework_list(const std::string& odd_one) {
  std::string text = "[";
  for (int i = 0; i < 9; ++i)
    text += R"({"id":)" + std::to_string(i) + R"(,"due_date":"2026-01-0)" + std::to_string(i + 1) +
            R"(","description":"<p>d</p>"},)";
  return text + odd_one + "]";
}

}  // namespace

TEST(DashboardRecords, CoursesReadAndWriteBack) {
  const auto courses = parse_courses(
      R"([{"startDate":"2026-01-05T08:00:00","endDate":"2026-01-05T09:00:00","color":"#fff","subjectId":null},)"
      R"(["math",["B12"],"2026-01-05T10:00:00","2026-01-05T11:00:00",["t1","t2"]],)"
      R"([null,[],"s","e"]])");
  ASSERT_TRUE(courses) << courses.error().message();
  ASSERT_EQ(courses->size(), 3U);
  Dashboard dashboard;
  dashboard.next_course = (*courses)[0];
  EXPECT_EQ(
      serialize_dashboard(dashboard),
      R"({"next_course":{"subjectId":null,"roomLabels":[],"startDate":"2026-01-05T08:00:00",)"
      R"("endDate":"2026-01-05T09:00:00","teacherIds":[]},"homework":[],"notifications":[],"chat_rooms":[]})");
  EXPECT_EQ((*courses)[1].teacher_ids, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ((*courses)[1].subject_id, "math");
  EXPECT_TRUE(parse_courses(" [ ] ")->empty());
}

TEST(DashboardRecords, UnreadableAnswers) {
  const std::vector<std::pair<std::string, std::string>> courses = {
      {"null", "null answer"},
      {"{}", "object answer"},
      {"", "empty body"},
      {"<html>Erreur</html>", "HTML page"},
      {R"([{"startDate":"s","endDate":"e","roomLabels":null}])", "roomLabels null"},
      {R"([{"startDate":"s"}])", "endDate missing"},
      {R"([{"startDate":"s","endDate":"e","startDate":"t"}])", "startDate twice"},
      {R"([["s","e","x"]])", "array of three"},
      {R"([[null,[],"s","e",[],1]])", "array of six"},
      {"[{\"startDate\":\"s\xFF\",\"endDate\":\"e\"}]", "ill-formed UTF-8"},
      {R"([{"startDate":"s","endDate":"e"}] [])", "second value"},
  };
  for (const auto& [text, why] : courses) EXPECT_FALSE(parse_courses(text)) << why;

  const std::vector<std::pair<std::string, std::string>> homework = {
      {homework_list(R"({"id":9,"due_date":"d"})"), "one item without description"},
      {homework_list(R"({"id":12.0,"due_date":"d","description":""})"), "id 12.0"},
      {homework_list(R"({"id":"12","due_date":"d","description":""})"), "id as text"},
      {homework_list(R"({"id":-0,"due_date":"d","description":""})"), "id minus zero"},
      {homework_list(R"({"id":9223372036854775808,"due_date":"d","description":""})"), "id past i64"},
      {homework_list(R"({"id":1,"due_date":"d","description":"","is_published":null})"), "is_published null"},
      {homework_list(R"({"id":1,"due_date":"d","description":"","is_published":1})"), "is_published 1"},
      {homework_list(R"([1,null,"d",""])"), "array of four"},
  };
  for (const auto& [text, why] : homework) EXPECT_FALSE(parse_homework(text)) << why;
  ASSERT_TRUE(parse_homework(homework_list(R"({"id":9,"due_date":"d","description":""})")));

  const std::vector<std::pair<std::string, std::string>> timeline = {
      {"{}", "no results"},
      {R"({"results":null})", "results null"},
      {R"({"results":[[]]})", "notification as array"},
      {R"({"results":[{"type":1}]})", "type number"},
      {R"([])", "empty array form"},
      {R"([[],[]])", "array form of two"},
  };
  for (const auto& [text, why] : timeline) EXPECT_FALSE(parse_timeline(text)) << why;

  const std::vector<std::pair<std::string, std::string>> rooms = {
      {R"([{"_id":"r","type":"direct","unread":null}])", "unread null"},
      {R"([{"type":"direct"}])", "_id missing"},
      {R"([["r","direct",null]])", "array of three"},
      {R"([{"_id":"r","type":"direct","lastMessageAt":1.5}])", "lastMessageAt double"},
  };
  for (const auto& [text, why] : rooms) EXPECT_FALSE(parse_chat_rooms(text)) << why;
}

TEST(DashboardRecords, MessagesNameTheRecord) {
  EXPECT_NE(parse_courses("[1]").error().message().find("struct Course"), std::string::npos);
  EXPECT_NE(parse_timeline("[]").error().message().find("struct TimelineResponse"), std::string::npos);
  EXPECT_NE(parse_timeline(R"({"results":[1]})").error().message().find("struct TimelineNotification"),
            std::string::npos);
  EXPECT_NE(parse_chat_rooms("[null]").error().message().find("struct ChatRoom"), std::string::npos);
}

TEST(DashboardRecords, HomeworkRangeAndDefaults) {
  const auto items =
      parse_homework(R"([{"id":9223372036854775807,"due_date":"d","description":"x","subject_id":null},)"
                     R"([-9223372036854775808,"maths","d","y","#f00",true]])");
  ASSERT_TRUE(items) << items.error().message();
  Dashboard dashboard;
  dashboard.homework = *items;
  EXPECT_EQ(serialize_dashboard(dashboard),
            R"({"next_course":null,"homework":[{"id":9223372036854775807,"subject_id":null,"due_date":"d",)"
            R"("description":"x","color":null,"is_published":false},{"id":-9223372036854775808,)"
            R"("subject_id":"maths","due_date":"d","description":"y","color":"#f00","is_published":true}],)"
            R"("notifications":[],"chat_rooms":[]})");
}

TEST(DashboardRecords, TimelineKeepsOtherKeysInByteOrder) {
  const auto timeline = parse_timeline(
      R"({"count":3,"results":[)"
      R"({"resource":"r","type":"MESSAGERIE","_id":"n1","message":"<b>hi</b>","event-type":"SEND"},)"
      R"({"date":null,"_id":"n2","params":{"z":1,"a":[1.5,-0]}},)"
      R"({"date":{"$date":1700000000000,"a":true},"_id":"n3","_id":"n3b"}]})");
  ASSERT_TRUE(timeline) << timeline.error().message();
  Dashboard dashboard;
  dashboard.notifications = timeline->results;
  EXPECT_EQ(
      serialize_dashboard(dashboard),
      R"({"next_course":null,"homework":[],"notifications":[)"
      R"({"type":"MESSAGERIE","event-type":"SEND","message":"<b>hi</b>","date":null,"_id":"n1","resource":"r"},)"
      R"({"type":null,"event-type":null,"message":null,"date":null,"_id":"n2","params":{"a":[1.5,-0.0],"z":1}},)"
      R"({"type":null,"event-type":null,"message":null,"date":{"$date":1700000000000,"a":true},"_id":"n3b"}],)"
      R"("chat_rooms":[]})");
  EXPECT_TRUE(parse_timeline(R"({"results":[]})")->results.empty());
  EXPECT_EQ(parse_timeline(R"([[{"_id":"x"}]])")->results.size(), 1U);
}

TEST(DashboardRecords, ChatRoomsSkipFurtherMembersEvenDeepOnes) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const auto rooms = parse_chat_rooms(R"([{"_id":"r1","type":"group","members":)" + deep +
                                      R"(,"picture":{"u":"x"},"title":"Club","unread":2},)"
                                      R"(["r2","direct",null,"Zo\uFFFD",5]])");
  ASSERT_TRUE(rooms) << rooms.error().message();
  Dashboard dashboard;
  dashboard.chat_rooms = *rooms;
  EXPECT_EQ(serialize_dashboard(dashboard),
            R"({"next_course":null,"homework":[],"notifications":[],"chat_rooms":[)"
            R"({"_id":"r1","type":"group","title":"Club","name":null,"lastMessageAt":0,"unread":2},)"
            R"({"_id":"r2","type":"direct","title":null,"name":"Zo�","lastMessageAt":5,"unread":0}]})");
}

// The page is sent no text longer than it shows, nor more of a fragment's markup than it reads
// (and one character more, so it sees the cut); kept members go whole.
TEST(DashboardRecords, ThePagesFormCutsEveryTextToTheBoundsOfThePage) {
  const std::size_t text = page_text_bounds.text;
  const std::size_t markup = page_text_bounds.markup;
  Dashboard dashboard;
  dashboard.next_course = Course{.subject_id = std::string(text + 1, 's'),
                                 .room_labels = {std::string(text, 'r')},
                                 .start_date = "2026-01-05T08:00:00",
                                 .end_date = "2026-01-05T09:00:00"};
  dashboard.homework = {Homework{.id = 1,
                                 .subject_id = "MATHS",
                                 .due_date = std::string(2 * text, 'd'),
                                 .description = "<p>" + std::string(markup, 'x') + "</p>"}};
  auto notification = parse_timeline(R"({"results":[{"_id":")" + std::string(2 * text, 'i') +
                                     R"(","message":")" + std::string(markup - 1, 'm') + R"("}]})");
  ASSERT_TRUE(notification) << notification.error().message();
  dashboard.notifications = notification->results;
  dashboard.chat_rooms = {
      ChatRoom{.id = "r", .type = "group", .name = std::string(3 * text, 'n'), .unread = 1}};

  const auto sent = nlohmann::json::parse(serialize_dashboard(dashboard));
  const auto cut = [](char c, std::size_t units) { return std::string(units - 1, c) + "…"; };
  EXPECT_EQ(sent["next_course"]["subjectId"], cut('s', text));
  EXPECT_EQ(sent["next_course"]["roomLabels"][0], std::string(text, 'r'));
  EXPECT_EQ(sent["homework"][0]["due_date"], cut('d', text));
  EXPECT_EQ(sent["homework"][0]["description"], "<p>" + std::string(markup - 4, 'x') + "…");
  EXPECT_EQ(sent["notifications"][0]["message"], std::string(markup - 1, 'm'));
  EXPECT_EQ(sent["notifications"][0]["_id"], std::string(2 * text, 'i'));
  EXPECT_EQ(sent["chat_rooms"][0]["name"], cut('n', text));
}
