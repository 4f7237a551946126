#include "config_yaml.hpp"

#include <algorithm>
#include <array>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <glib.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "shell/text_encoding.hpp"
#include "text_file.hpp"

namespace velmora {

namespace {

// A reading failure with its message; caught before leaving this file.
struct YamlFailure {
  std::string message;
};

// yaml-cpp turns the escapes "\N" and "\_" into the single bytes 0x85 and 0xA0
// instead of the UTF-8 of U+0085 and U+00A0. In a scalar read from UTF-8 text
// nothing else leaves such a byte on its own, so each one is put right.
std::string escapes_as_utf8(const std::string& scalar) {
  std::string out;
  std::string_view rest = scalar;
  while (!rest.empty()) {
    const gchar* valid_end = nullptr;
    g_utf8_validate_len(rest.data(), rest.size(), &valid_end);
    const auto valid = static_cast<std::size_t>(valid_end - rest.data());
    out.append(rest.substr(0, valid));
    rest.remove_prefix(valid);
    if (rest.empty()) break;
    const auto byte = static_cast<unsigned char>(rest.front());
    if (byte == 0x85 || byte == 0xA0) out += '\xC2';
    out += rest.front();
    rest.remove_prefix(1);
  }
  return out;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  EstablishmentConfig read() const {
    const std::string text(text_);
    // yaml-cpp reads a NUL byte as if it were a backslash ("\0N" is an escape);
    // YAML texts cannot hold one.
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
      const std::string_view before = std::string_view(text).substr(0, nul);
      const std::size_t line_start = before.rfind('\n') + 1;  // 0 on the first line
      throw YamlFailure{fmt::format("unexpected NUL byte at line {} column {}",
                                    std::ranges::count(before, '\n') + 1, nul - line_start + 1)};
    }
    if (count_documents(text) == 0) throw YamlFailure{"missing field `server`"};
    const YAML::Node root = YAML::Load(text);
    EstablishmentConfig config;
    if (is_left_empty(root)) throw YamlFailure{"missing field `server`"};
    expect_mapping(root, "struct EstablishmentConfig");
    const auto entries = unique_entries(root);
    const YAML::Node* server = find(entries, "server");
    if (server == nullptr) throw YamlFailure{"missing field `server`" + where(root)};
    config.server = read_server(*server);
    if (const YAML::Node* features = find(entries, "features")) config.features = read_features(*features);
    return config;
  }

 private:
  using Entries = std::vector<std::pair<std::string, YAML::Node>>;

  static std::string where(const YAML::Mark& mark) {
    if (mark.is_null()) return {};
    return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
  }
  static std::string where(const YAML::Node& node) { return where(node.Mark()); }

  // Where each document of a stream starts; nothing else is kept.
  class DocumentStarts final : public YAML::EventHandler {
   public:
    std::vector<YAML::Mark> marks;
    void OnDocumentStart(const YAML::Mark& mark) override { marks.push_back(mark); }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
  };

  // 0 or 1; a second document is refused. yaml-cpp's own LoadAll never returns
  // when a document would start with a token no node can start with (a "," at
  // the top level): the parser "reads" it again and again without moving on, so
  // at most three documents are looked at, and one starting where the previous
  // one did is that token.
  static std::size_t count_documents(const std::string& text) {
    std::istringstream input(text);
    YAML::Parser parser(input);
    DocumentStarts starts;
    while (starts.marks.size() < 3 && parser.HandleNextDocument(starts)) {
    }
    const auto& marks = starts.marks;
    for (std::size_t i = 1; i < marks.size(); ++i) {
      if (marks[i].pos == marks[i - 1].pos)
        throw YamlFailure{"did not find expected node content" + where(marks[i])};
    }
    if (marks.size() > 1)
      throw YamlFailure{"deserializing from YAML containing more than one document is not supported"};
    return marks.size();
  }

  static std::string describe(const YAML::Node& node) {
    switch (node.Type()) {
      case YAML::NodeType::Scalar:
        return fmt::format("string \"{}\"", node.Scalar());
      case YAML::NodeType::Sequence:
        return "sequence";
      case YAML::NodeType::Map:
        return "map";
      default:
        return "unit value";
    }
  }

  static YamlFailure invalid_type(const YAML::Node& node, std::string_view expected,
                                  std::string_view path = {}) {
    return YamlFailure{fmt::format("{}{}invalid type: {}, expected {}{}", path, path.empty() ? "" : ": ",
                                   describe(node), expected, where(node))};
  }

  static void expect_mapping(const YAML::Node& node, std::string_view record, std::string_view path = {}) {
    if (!node.IsMap()) throw invalid_type(node, record, path);
  }

  // A null node is either a value left empty or an explicit null word ("~",
  // "null"...); the node API does not tell them apart, the source text does:
  // the node's mark is on the word itself, or on whatever follows an empty value.
  bool is_left_empty(const YAML::Node& node) const {
    if (!node.IsNull()) return false;
    std::size_t pos = node.Mark().pos < 0 ? text_.size() : static_cast<std::size_t>(node.Mark().pos);
    auto skip_blanks = [&] {
      while (pos < text_.size()) {
        const char c = text_[pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
          ++pos;
        } else if (c == '#') {
          while (pos < text_.size() && text_[pos] != '\n') ++pos;
        } else {
          break;
        }
      }
    };
    // Anchors and tags stand before the value.
    while (pos < text_.size() && (text_[pos] == '&' || text_[pos] == '!')) {
      while (pos < text_.size() && text_[pos] != ' ' && text_[pos] != '\t' && text_[pos] != '\n') ++pos;
      skip_blanks();
    }
    for (std::string_view word : {"~", "null", "Null", "NULL"}) {
      if (text_.substr(pos, word.size()) != word) continue;
      std::size_t after = pos + word.size();
      if (after < text_.size() &&
          std::string_view(" \t\r\n,]}#").find(text_[after]) == std::string_view::npos)
        continue;
      while (after < text_.size() && (text_[after] == ' ' || text_[after] == '\t')) ++after;
      // A word followed by a colon is the next key, not this value.
      return after < text_.size() && text_[after] == ':';
    }
    return true;
  }

  static Entries unique_entries(const YAML::Node& mapping) {
    Entries entries;
    std::set<std::pair<bool, std::string>> seen;
    for (const auto& entry : mapping) {
      const YAML::Node& key = entry.first;
      if (!key.IsScalar() && !key.IsNull()) continue;  // no record key is a collection
      if (!seen.emplace(key.IsNull(), key.Scalar()).second) {
        throw YamlFailure{fmt::format("duplicate entry with key \"{}\"{}", key.Scalar(), where(key))};
      }
      if (key.IsScalar()) entries.emplace_back(key.Scalar(), entry.second);
    }
    return entries;
  }

  static const YAML::Node* find(const Entries& entries, std::string_view key) {
    for (const auto& [name, value] : entries) {
      if (name == key) return &value;
    }
    return nullptr;
  }

  ServerConfig read_server(const YAML::Node& node) const {
    ServerConfig server;
    if (is_left_empty(node)) return server;
    expect_mapping(node, "struct ServerConfig", "server");
    const auto entries = unique_entries(node);
    if (const YAML::Node* url = find(entries, "url")) {
      if (url->IsScalar()) {
        server.url = escapes_as_utf8(url->Scalar());
      } else if (!url->IsNull()) {
        throw invalid_type(*url, "a string", "server.url");
      }
    }
    return server;
  }

  FeatureFlags read_features(const YAML::Node& node) const {
    FeatureFlags features;
    if (is_left_empty(node)) return features;
    expect_mapping(node, "struct FeatureFlags", "features");
    const auto entries = unique_entries(node);
    const std::array<std::pair<const char*, bool*>, 4> switches = {{
        {"chat", &features.chat},
        {"notifications", &features.notifications},
        {"videoconference", &features.videoconference},
        {"matrix", &features.matrix},
    }};
    for (const auto& [key, target] : switches) {
      if (const YAML::Node* value = find(entries, key)) *target = read_switch(*value, key);
    }
    return features;
  }

  static bool read_switch(const YAML::Node& node, std::string_view key) {
    // Only the plain words count; a quoted "true" is a text.
    if (node.IsScalar() && node.Tag() == "?") {
      const std::string& word = node.Scalar();
      if (word == "true" || word == "True" || word == "TRUE") return true;
      if (word == "false" || word == "False" || word == "FALSE") return false;
    }
    throw invalid_type(node, "a boolean", fmt::format("features.{}", key));
  }

  std::string_view text_;
};

// Whether a plain scalar would be read as something other than a text by a
// YAML 1.2 core-schema reader (null, boolean, integer or float).
bool reads_as_non_text(const std::string& text) {
  static const std::regex non_text(
      "|~|null|Null|NULL|true|True|TRUE|false|False|FALSE"
      "|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+"
      "|[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?"
      "|[-+]?\\.(inf|Inf|INF)|\\.nan|\\.NaN|\\.NAN");
  return std::regex_match(text, non_text);
}

std::string address_scalar(const std::string& url) {
  YAML::Emitter plain;
  plain << url;
  if (plain.good() && plain.c_str() == url && !reads_as_non_text(url)) return url;
  YAML::Emitter quoted;
  quoted << YAML::DoubleQuoted << url;
  if (!quoted.good()) throw YamlFailure{quoted.GetLastError()};
  return quoted.c_str();
}

}  // namespace

Result<EstablishmentConfig> parse_establishment_yaml(std::string_view text) {
  try {
    return Reader(text).read();
  } catch (const YamlFailure& failure) {
    return fail(AppError::from_yaml_error(failure.message));
  } catch (const YAML::Exception& e) {
    return fail(AppError::from_yaml_error(e.what()));
  } catch (const std::exception& e) {
    return fail(AppError::from_yaml_error(e.what()));
  }
}

Result<std::string> format_establishment_yaml(const EstablishmentConfig& config) {
  std::string url = "null";
  if (config.server.url) {
    if (!shell::is_utf8(*config.server.url))
      return fail(AppError::from_yaml_error("url: texte qui n'est pas de l'UTF-8 valide"));
    try {
      url = address_scalar(*config.server.url);
    } catch (const YamlFailure& failure) {
      return fail(AppError::from_yaml_error(failure.message));
    } catch (const std::exception& e) {
      return fail(AppError::from_yaml_error(e.what()));
    }
  }
  auto word = [](bool value) { return value ? "true" : "false"; };
  const FeatureFlags& f = config.features;
  std::string text = fmt::format(
      "server:\n  url: {}\nfeatures:\n  chat: {}\n  notifications: {}\n  videoconference: {}\n  matrix: {}\n",
      url, word(f.chat), word(f.notifications), word(f.videoconference), word(f.matrix));
  // The layout promises one line per key and the same record back.
  auto back = parse_establishment_yaml(text);
  if (!back || *back != config || std::count(text.begin(), text.end(), '\n') != 7) {
    return fail(AppError::from_yaml_error("l'adresse ne peut pas s'écrire sur une seule ligne YAML"));
  }
  return text;
}

}  // namespace velmora
