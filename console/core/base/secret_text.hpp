// Text that holds a secret (a password): kept in memory only, wiped when it goes away,
// and never printable by accident (no stream operator, no implicit conversion).
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <utility>

namespace lh {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string value) : value_(std::move(value)) {}
  SecretText(const SecretText& other) : value_(other.value_) {}
  SecretText(SecretText&& other) noexcept : value_(std::move(other.value_)) { other.Wipe(); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      Wipe();
      value_ = other.value_;
    }
    return *this;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      Wipe();
      value_ = std::move(other.value_);
      other.Wipe();
    }
    return *this;
  }
  ~SecretText() { Wipe(); }

  bool Empty() const { return value_.empty(); }
  // The secret itself, for the one place that hands it on (a TLS or HTTP library call).
  const char* Reveal() const { return value_.c_str(); }
  size_t Size() const { return value_.size(); }

  void Wipe() {
    // The whole capacity: a moved-from or shrunk string may still hold old characters.
    if (value_.capacity() > 0) OPENSSL_cleanse(value_.data(), value_.capacity());
    value_.clear();
  }

 private:
  std::string value_;
};

}  // namespace lh
