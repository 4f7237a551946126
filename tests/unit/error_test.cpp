#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "error.hpp"

using velmora::AppError;

TEST(AppError, DisplayTexts) {
  const std::vector<std::pair<AppError, std::string>> cases = {
      {AppError::no_session(), "Aucune session active"},
      {AppError::invalid_credentials(), "Identifiants invalides"},
      {AppError::network(""), "Erreur réseau: "},
      {AppError::network("timeout"), "Erreur réseau: timeout"},
      {AppError::server(500, "Échec de connexion"), "Erreur du serveur Velmora (500): Échec de connexion"},
      {AppError::server(0, ""), "Erreur du serveur Velmora (0): "},
      {AppError::config("x"), "Configuration invalide: x"},
      {AppError::secure_storage(" y "), "Erreur de stockage sécurisé:  y "},
      {AppError::internal("z"), "Erreur interne: z"},
      {AppError::from_json_error("j"), "Erreur interne: j"},
      {AppError::from_io_error("io"), "Erreur interne: io"},
      {AppError::from_yaml_error("yaml"), "Configuration invalide: yaml"},
      {AppError::from_http_error("curl"), "Erreur réseau: curl"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(AppError, ToJsonIsOneStringThatReadsBackUnchanged) {
  EXPECT_EQ(AppError::no_session().to_json(), "\"Aucune session active\"");
  const auto error = AppError::network("say \"hi\"\\\n\t\x01 é");
  const auto json = nlohmann::json::parse(error.to_json());
  ASSERT_TRUE(json.is_string());
  EXPECT_EQ(json.get<std::string>(), error.message());
  EXPECT_NE(error.to_json().find("é"), std::string::npos) << "accents pass unescaped";
}
