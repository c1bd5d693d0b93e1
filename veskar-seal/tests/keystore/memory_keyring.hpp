// An in-memory keyring for the failures a real Secret Service cannot be made
// to show on demand: a denial, a read that fails, a write that is accepted
// but not kept. Its items are wiped text, like the values the real client
// returns; it counts the writes so a test can tell that only the create path
// writes. Safe to share between threads.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "veskar/seal/keystore.hpp"

namespace veskar::testing {

class MemoryKeyring final : public KeyringClient {
 public:
  // What the keyring keeps of an accepted write.
  enum class Keeps { Exactly, Different, Empty, Nothing };

  std::optional<KeyringError> open_error;
  std::optional<KeyringError> read_error;
  std::optional<KeyringError> write_error;
  Keeps keeps = Keeps::Exactly;

  void put(const std::string& service, const std::string& account, std::string_view value) {
    std::lock_guard guard(mutex_);
    items_[{service, account}] = SensitiveText(value);
  }

  std::optional<std::string> get(const std::string& service, const std::string& account) const {
    std::lock_guard guard(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return std::string(it->second.view());
  }

  int writes() const {
    std::lock_guard guard(mutex_);
    return writes_;
  }

  Result<std::unique_ptr<KeyringEntry>, KeyringError> open(std::string_view service,
                                                           std::string_view account) override {
    if (open_error) return fail(*open_error);
    return std::unique_ptr<KeyringEntry>(std::make_unique<Entry>(*this, std::string(service), std::string(account)));
  }

 private:
  class Entry final : public KeyringEntry {
   public:
    Entry(MemoryKeyring& keyring, std::string service, std::string account)
        : keyring_(keyring), key_(std::move(service), std::move(account)) {}

    Result<KeyringValue, KeyringError> read() override {
      if (keyring_.read_error) return fail(*keyring_.read_error);
      std::lock_guard guard(keyring_.mutex_);
      KeyringValue value;
      auto it = keyring_.items_.find(key_);
      if (it == keyring_.items_.end()) return value;
      value.state = KeyringValue::State::Found;
      value.text = it->second;
      return value;
    }

    Result<void, KeyringError> write(std::string_view value) override {
      if (keyring_.write_error) return fail(*keyring_.write_error);
      std::lock_guard guard(keyring_.mutex_);
      ++keyring_.writes_;
      switch (keyring_.keeps) {
        case Keeps::Exactly:
          keyring_.items_[key_] = SensitiveText(value);
          break;
        case Keeps::Different: {
          SensitiveText changed(value);
          changed.back() = changed.back() == '0' ? '1' : '0';
          keyring_.items_[key_] = std::move(changed);
          break;
        }
        case Keeps::Empty:
          keyring_.items_[key_] = SensitiveText();
          break;
        case Keeps::Nothing:
          break;
      }
      return {};
    }

    Result<void, KeyringError> remove() override {
      std::lock_guard guard(keyring_.mutex_);
      keyring_.items_.erase(key_);
      return {};
    }

   private:
    MemoryKeyring& keyring_;
    std::pair<std::string, std::string> key_;
  };

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, SensitiveText> items_;
  int writes_ = 0;
};

}  // namespace veskar::testing
