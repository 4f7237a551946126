#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <variant>

namespace velmora {

// The one error type of the program's own code. Every lower failure is folded
// into one of these variants together with the lower error's own message.
class AppError {
 public:
  struct NoSession {};
  struct InvalidCredentials {};
  struct Network { std::string text; };
  struct Server { std::uint16_t status; std::string message; };
  struct Config { std::string text; };
  struct SecureStorage { std::string text; };
  struct Internal { std::string text; };
  using Variant = std::variant<NoSession, InvalidCredentials, Network, Server, Config,
                               SecureStorage, Internal>;

  template <class Alternative>
    requires std::is_constructible_v<Variant, Alternative>
  AppError(Alternative v) : value_(std::move(v)) {}  // NOLINT(google-explicit-constructor)

  static AppError no_session() { return NoSession{}; }
  static AppError invalid_credentials() { return InvalidCredentials{}; }
  static AppError network(std::string text) { return Network{std::move(text)}; }
  static AppError server(std::uint16_t status, std::string message) {
    return Server{status, std::move(message)};
  }
  static AppError config(std::string text) { return Config{std::move(text)}; }
  static AppError secure_storage(std::string text) { return SecureStorage{std::move(text)}; }
  static AppError internal(std::string text) { return Internal{std::move(text)}; }

  // Conversions of lower errors; each takes the lower error's own message.
  static AppError from_http_error(std::string message) { return network(std::move(message)); }
  static AppError from_yaml_error(std::string message) { return config(std::move(message)); }
  static AppError from_json_error(std::string message) { return internal(std::move(message)); }
  static AppError from_io_error(std::string message) { return internal(std::move(message)); }

  // The French display text, the only form in which an error leaves the native side.
  std::string message() const;
  // The display text as one JSON string value, as the page receives it.
  std::string to_json() const;

  const Variant& value() const { return value_; }
  template <class T>
  bool is() const { return std::holds_alternative<T>(value_); }
  template <class T>
  const T* get() const { return std::get_if<T>(&value_); }

  friend bool operator==(const AppError& a, const AppError& b) {
    return a.value_.index() == b.value_.index() && a.message() == b.message();
  }

 private:
  Variant value_;
};

template <class T>
using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected<AppError>(std::move(e)); }

}  // namespace velmora
