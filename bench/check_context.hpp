// The Check's context for the benchmarks: a fixed key, time and build, so
// that every run checks alike and only |file_name| differs.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "veskar/inspect/check_any.hpp"

inline veskar::CheckContext bench_check_context(const std::string& file_name) {
  std::array<uint8_t, 32> seed{};
  seed.fill(0x42);
  return veskar::CheckContext{.veskar_version = "5.0.1",
                              .platform = "linux",
                              .checked_at = "2026-12-15T06:00:00Z",
                              .file_name = file_name,
                              .check_key = veskar::Ed25519SigningKey::from_seed(seed),
                              .build_sha = "0123456789abcdef0123456789abcdef01234567",
                              .signer = nullptr};
}
