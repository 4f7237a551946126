#pragma once

// Proxy addresses whose name and password a parser may put elsewhere than a person
// meant them, each with the message libcurl 7.88 gives for it, without the
// credentials. The proxy is a closed port ("{port}" in the values until
// `with_closed_port`); a host that libcurl reads from a piece of the password
// ("mWq9") is looked up and not found. The secrets hold only 4-character pieces
// that no page, log or file of the program holds by chance (mixed case and digits).

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::testing {

struct ProxyCredentialForm {
  std::string label;
  std::map<std::string, std::string> environment;
  std::vector<std::string> secrets;  // names and passwords as meant, escaped and not
  std::string http_failure;          // the start of libcurl's message for an http:// request
  std::string https_failure;         // the same for https://
};

// As a test parameter: its label (the secrets are long).
inline void PrintTo(const ProxyCredentialForm& form, std::ostream* out) { *out << form.label; }

// 300 characters, every run of 4 holding a lower-case and an upper-case letter.
inline std::string long_proxy_password() {
  const std::string lower = "abcdefghijkmnpqrstuvwxyz";
  const std::string upper = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  const std::string digits = "23456789";
  std::string password;
  for (unsigned int seed = 11; password.size() < 300; seed = seed * 1103515245U + 12345U) {
    const unsigned int value = seed >> 16;
    password += lower[value % lower.size()];
    password += digits[value / 7 % digits.size()];
    password += upper[value / 13 % upper.size()];
  }
  return password;
}

inline std::vector<ProxyCredentialForm> proxy_credential_forms() {
  const std::string cannot_resolve = "Could not resolve proxy: …";
  const std::string syntax = "Unsupported proxy syntax in ";
  const std::string refused = "Failed to connect to 127.0.0.1 port {port} after ";
  return {
      {"AtAndSlashInThePassword",
       {{"all_proxy", "http://Vq7Xorn:Tr@mWq9/42@127.0.0.1:{port}"}},
       {"Vq7Xorn", "Tr@mWq9/42"},
       cannot_resolve,
       cannot_resolve},
      {"QuestionMarkAfterAnAt",
       {{"all_proxy", "http://Vq7Xorn:Kj3w@Mq7Go?x@127.0.0.1:{port}"}},
       {"Vq7Xorn", "Kj3w@Mq7Go?x"},
       cannot_resolve,
       cannot_resolve},
      {"APortLikePassword",
       {{"all_proxy", "http://Vq7Xorn:808/Pz8ar@127.0.0.1:{port}"}},
       {"Vq7Xorn", "808/Pz8ar"},
       cannot_resolve,
       cannot_resolve},
      {"A300CharacterPassword",
       {{"all_proxy", "http://Vq7Xorn:" + long_proxy_password() + "@x@127.0.0.1:{port}"}},
       {"Vq7Xorn", long_proxy_password() + "@x"},
       syntax + "'http://…",
       syntax + "'http://…"},
      {"NoSchemeAColonAndABlankInTwoVariables",
       {{"http_proxy", "Vq7Xorn:Cl0v6Qn1se@127.0.0.1:{port}"},
        {"HTTPS_PROXY", "Kz4Wyl8:Oq9k Elm7z@127.0.0.1:{port}"}},
       {"Vq7Xorn", "Cl0v6Qn1se", "Kz4Wyl8", "Oq9k Elm7z"},
       refused,
       syntax + "'…127.0.0.1:{port}'"},
      {"EscapedCredentials",
       {{"all_proxy", "http://Vq7X%6Frn:Tr%40mWq9%2F42@127.0.0.1:99999"}},
       {"Vq7Xorn", "Vq7X%6Frn", "Tr@mWq9/42", "Tr%40mWq9%2F42"},
       syntax + "'http://…127.0.0.1:99999'",
       syntax + "'http://…127.0.0.1:99999'"},
      {"AHashInThePassword",
       {{"all_proxy", "http://Vq7Xorn:Tr#mWq9z@127.0.0.1:{port}"}},
       {"Vq7Xorn", "Tr#mWq9z"},
       syntax + "'http://…127.0.0.1:{port}'",
       syntax + "'http://…127.0.0.1:{port}'"},
      {"AnAtInThePassword",
       {{"all_proxy", "http://Vq7Xorn:Om8r7@Fz3l4se@127.0.0.1:{port}"}},
       {"Vq7Xorn", "Om8r7@Fz3l4se"},
       syntax + "'http://…127.0.0.1:{port}'",
       syntax + "'http://…127.0.0.1:{port}'"},
      {"ABlankInThePassword",
       {{"http_proxy", "http://Vq7Xorn:Om8r7 Fz3l4se@127.0.0.1:{port}"},
        {"HTTPS_PROXY", "http://Vq7Xorn:Om8r7 Fz3l4se@127.0.0.1:{port}"}},
       {"Vq7Xorn", "Om8r7 Fz3l4se"},
       syntax + "'http://…127.0.0.1:{port}'",
       syntax + "'http://…127.0.0.1:{port}'"},
      {"APortPast65535WithoutAScheme",
       {{"ALL_PROXY", "Vq7Xorn:Om8r7Fz3l4se@127.0.0.1:99999"}},
       {"Vq7Xorn", "Om8r7Fz3l4se"},
       syntax + "'…127.0.0.1:99999'",
       syntax + "'…127.0.0.1:99999'"},
      {"TwoProxiesTwoPasswords",
       {{"http_proxy", "http://Vq7Xorn:Om8r7@Fz3l4se@127.0.0.1:{port}"},
        {"https_proxy", "http://Kz4Wyl8:Br5y3re Lq8nde@127.0.0.1:99999"}},
       {"Vq7Xorn", "Om8r7@Fz3l4se", "Kz4Wyl8", "Br5y3re Lq8nde"},
       syntax + "'http://…127.0.0.1:{port}'",
       syntax + "'http://…127.0.0.1:99999'"},
  };
}

// The form with its "{port}" made the closed port's.
inline ProxyCredentialForm with_closed_port(ProxyCredentialForm form, const std::string& port) {
  const auto replaced = [&port](std::string text) {
    for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}", at))
      text.replace(at, 6, port);
    return text;
  };
  for (auto& [name, value] : form.environment) value = replaced(value);
  form.http_failure = replaced(form.http_failure);
  form.https_failure = replaced(form.https_failure);
  return form;
}

}  // namespace velmora::testing
