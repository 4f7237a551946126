#include "semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

namespace velmora::shell::plugins {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto end = s.find(sep, start);
    parts.push_back(s.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    for (auto id : split(v.build, '.')) {
      if (!is_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = text.substr(dash + 1);
    for (auto id : split(v.pre, '.')) {
      if (!is_identifier(id) || (is_digits(id) && !number(id))) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string to_string(const SemVer& v) {
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) text += "-" + v.pre;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  auto x = split(a.pre, '.'), y = split(b.pre, '.');
  for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
    bool xn = is_digits(x[i]), yn = is_digits(y[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (xn && yn) {
      c = x[i].size() != y[i].size() ? x[i].size() <=> y[i].size() : x[i].compare(y[i]) <=> 0;
    } else if (xn != yn) {
      c = xn ? std::strong_ordering::less : std::strong_ordering::greater;  // numbers rank below words
    } else {
      c = x[i].compare(y[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  return x.size() <=> y.size();
}

}  // namespace velmora::shell::plugins
