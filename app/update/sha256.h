// SHA-256 over bytes that arrive piece by piece, in lower-case hexadecimal.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "result.h"

namespace hz::app {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the crypto library cannot give SHA-256.
  bool ready() const { return ready_; }
  void add(std::span<const std::uint8_t> piece);
  // The digest of everything added, as 64 lower-case hexadecimal digits.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool ready_ = false;
};

// The digest of the whole file open at `fd`, read from its start without
// moving its offset; the failure is the system's text.
Expected<std::string, std::string> sha256_of_descriptor(int fd);

}  // namespace hz::app
