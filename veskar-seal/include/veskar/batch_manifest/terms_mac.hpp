// The term-list MAC: what binds a folder run's manifest to the exact list of
// search terms and substitute labels without recording the list. A keyed
// code over a canonical encoding of the list, with a key only this install
// can derive from its seal seed, so another install can neither reproduce
// nor confirm it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/seal/keystore.hpp"

namespace veskar::batch {

// The three fixed labels. Every manifest written records codes made with
// them: they can never change. They differ from the seal key derivation's.
inline constexpr std::string_view kTermsMacDomainLabel{"veskar-batch-terms-1", 20};
inline constexpr std::string_view kTermsMacHkdfSalt{"veskar-batch-mac-salt1", 22};
inline constexpr std::string_view kTermsMacHkdfInfo{"veskar-batch-terms-mac-1", 24};

// TermLabels maps a term, byte for byte, to its substitute label.
using TermLabels = std::map<std::string, std::string>;

// compute_batch_terms_mac returns the code of |terms| (in any order;
// duplicates count), the label of each term looked up exactly in |labels|
// (none: the empty label), and the two flags, keyed by |keys|' ML-DSA-87 seed,
// as 64 lowercase hexadecimal characters. Cannot fail.
//
// The key material is the ML-DSA-87 seed because a key set holds no other
// per-install secret of that size: the keyring seed itself is never kept.
std::string compute_batch_terms_mac(const SealKeys& keys, const std::vector<std::string>& terms,
                                    const TermLabels& labels, bool case_sensitive, bool whole_word);

// BlockingJobPool: where a command runs its work as one blocking job, off the
// main thread, and waits for it. The application's async task pool is one.
class BlockingJobPool {
 public:
  virtual ~BlockingJobPool() = default;
  // run_blocking runs |job| to its end and waits for it. Nothing when it
  // ended normally, else the pool's description of how it ended abnormally
  // (an exception that escaped it, a job that could not be started).
  virtual Status run_blocking(const std::function<void()>& job) = 0;
};

// SealKeyLoader loads (or on first use creates) this install's seal keys;
// load_or_create_seal_key is the program's.
using SealKeyLoader = std::function<Result<SealKeys, SealKeyError>()>;

// batch_terms_mac is the command: in one blocking job of |pool| it loads the
// install's keys with |load_keys| and answers their code for the list, or
// nothing when the keys cannot be loaded (the reason is not reported). A job
// that ends abnormally gives "computing the term-list MAC stopped
// unexpectedly: {}" with the pool's description.
Result<std::optional<std::string>> batch_terms_mac(BlockingJobPool& pool, const SealKeyLoader& load_keys,
                                                   const std::vector<std::string>& terms, const TermLabels& labels,
                                                   bool case_sensitive, bool whole_word);

}  // namespace veskar::batch
