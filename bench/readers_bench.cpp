// The strict record readers against a plain nlohmann::json::parse of the same
// bytes: about 1 MB answers shaped like the platform's.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "models.hpp"

namespace {

constexpr std::size_t kTargetBytes = 1 << 20;

std::string homework_answer() {
  std::string out = "[";
  for (int i = 0; out.size() < kTargetBytes; ++i) {
    if (i > 0) out += ',';
    out += fmt::format(
        R"({{"id":{},"subject_id":"SUBJ-{}","subject":"Mathématiques","due_date":"2026-01-{:02}T08:00:00",)"
        R"("description":"<p>Exercices {} à {} page {}, rédiger la correction au propre. Réviser le chapitre {}.</p>",)"
        R"("color":"#{:06x}","is_published":{},"audience":{{"id":"a{}","label":"3e B"}},"attachments":[]}})",
        100000 + i, i % 12, 1 + i % 28, i % 40, i % 40 + 5, 10 + i % 200, i % 9, (i * 2654435761u) & 0xFFFFFF,
        i % 3 ? "true" : "false", i);
  }
  return out + "]";
}

std::string timeline_answer() {
  std::string out = R"({"status":"ok","results":[)";
  for (int i = 0; out.size() < kTargetBytes; ++i) {
    if (i > 0) out += ',';
    out += fmt::format(
        R"({{"_id":"{:024x}","type":"MESSAGERIE","event-type":"SEND-MESSAGE","resource":"r{}",)"
        R"("message":"<a href=\"/userbook/annuaire#/{}\">Mme Dupont</a> vous a envoyé un message : Sortie au musée",)"
        R"("date":{{"$date":{}}},"sender":"u{}","params":{{"uri":"/conversation/{}","resourceName":"Sortie","count":{}}},)"
        R"("recipients":[{{"userId":"u{}","unread":true}}],"reported":false}})",
        i, i, i, 1700000000000LL + i * 60000LL, i % 50, i, i % 7, i);
  }
  return out + "]}";
}

std::string chat_rooms_answer() {
  std::string out = "[";
  for (int i = 0; out.size() < kTargetBytes; ++i) {
    if (i > 0) out += ',';
    out += fmt::format(
        R"({{"_id":"room-{}","type":"{}","title":"Classe de 3e B groupe {}","name":null,"lastMessageAt":{},)"
        R"("unread":{},"members":[{{"id":"u1","name":"Zoé Martin"}},{{"id":"u2","name":"Léo Petit"}}],)"
        R"("picture":{{"url":"/avatar/{}","w":64,"h":64}}}})",
        i, i % 2 ? "group" : "direct", i % 9, 1700000000000LL + i, i % 5, i);
  }
  return out + "]";
}

template <class Reader>
void run_strict(benchmark::State& state, const std::string& text, Reader reader) {
  for (auto _ : state) {
    auto result = reader(text);
    if (!result) state.SkipWithError(result.error().message().c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void run_plain(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const std::string& homework() {
  static const std::string text = homework_answer();
  return text;
}
const std::string& timeline() {
  static const std::string text = timeline_answer();
  return text;
}
const std::string& chat_rooms() {
  static const std::string text = chat_rooms_answer();
  return text;
}

void BM_StrictHomework(benchmark::State& s) { run_strict(s, homework(), velmora::parse_homework); }
void BM_PlainHomework(benchmark::State& s) { run_plain(s, homework()); }
void BM_StrictTimeline(benchmark::State& s) { run_strict(s, timeline(), velmora::parse_timeline); }
void BM_PlainTimeline(benchmark::State& s) { run_plain(s, timeline()); }
void BM_StrictChatRooms(benchmark::State& s) { run_strict(s, chat_rooms(), velmora::parse_chat_rooms); }
void BM_PlainChatRooms(benchmark::State& s) { run_plain(s, chat_rooms()); }

}  // namespace

BENCHMARK(BM_StrictHomework)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainHomework)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictTimeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTimeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictChatRooms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainChatRooms)->Unit(benchmark::kMillisecond);
