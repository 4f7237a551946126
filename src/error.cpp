#include "error.hpp"

#include <nlohmann/json.hpp>

namespace velmora {

namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

std::string AppError::message() const {
  return std::visit(
      Overloaded{
          [](const NoSession&) { return std::string("Aucune session active"); },
          [](const InvalidCredentials&) { return std::string("Identifiants invalides"); },
          [](const Network& e) { return "Erreur réseau: " + e.text; },
          [](const Server& e) {
            return "Erreur du serveur Velmora (" + std::to_string(e.status) + "): " + e.message;
          },
          [](const Config& e) { return "Configuration invalide: " + e.text; },
          [](const SecureStorage& e) { return "Erreur de stockage sécurisé: " + e.text; },
          [](const Internal& e) { return "Erreur interne: " + e.text; },
      },
      value_);
}

std::string AppError::to_json() const {
  // Lower messages may carry bytes that are not UTF-8; replace rather than fail.
  return nlohmann::json(message()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmora
