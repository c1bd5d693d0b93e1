/*
 * Writes, reads back and verifies the sealed production manifest that a batch run keeps in its
 * output folder. The page's commands arrive through the router, and their file and key work runs
 * as blocking jobs. A write checks the composed manifest against the run's terms, seals it and
 * publishes it, but only if check_manifest_rewrite accepts it as a successor of the manifest
 * already there. Reading follows the chain of resumed runs through the kept copies and requires
 * this install's own seals, while verifying accepts a manifest from any install and reports what
 * it finds as a verdict.
 */
#include "veskar/batch_manifest/manifest_commands.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "veskar/outputs/own_evidence.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/publish/forms.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/envelope_attachment.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/verify/attachments.hpp"

namespace veskar::batch {
namespace {

// The sentence is left open: check_manifest_continuable adds the reason, and read_job puts the
// file's name in front. It therefore starts in lowercase and has no full stop.
constexpr char kCannotContinue[] =
    "it records an earlier production into this output folder that Veskar cannot continue";
constexpr char kKeysUnreadable[] =
    "it records an earlier production into this output folder that Veskar cannot continue right now, because this "
    "copy of Veskar could not read its own signing keys from the system keyring. If the keyring is locked or access "
    "was refused, unlock it or allow Veskar, then choose the folder again";
constexpr char kNotVerifying[] =
    "production-manifest.json in the output folder does not verify; a batch never replaces it";
constexpr char kAnotherRun[] =
    "production-manifest.json in the output folder belongs to another run; a batch never replaces it";
constexpr char kAlreadyFinal[] = "this run's production manifest is already final";
constexpr char kOnlyAddRows[] = "a rewrite of the production manifest may only add rows";
constexpr char kKeysCameOrWent[] =
    "this install's seal keys became unavailable (or available) part-way through the run, so its record cannot be "
    "rewritten; run it again into a new output folder";
constexpr char kIdentityChanged[] = "a rewrite of the production manifest changed what the run is";
constexpr char kNoLongerThere[] = "the file is no longer there";

// The span points into the text and owns nothing, so the text must outlive it.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// join_file_name puts |name| into |folder|; a bare name stays bare.
std::string join_file_name(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return (std::filesystem::path(folder) / std::string(name)).string();
}

// in_job runs |work| as one blocking job; an abnormal end is "{action}
// stopped unexpectedly: {}".
template <class T>
Result<T> in_job(BlockingJobPool& jobs, std::string_view action, const std::function<Result<T>()>& work) {
  // The job fills answer and uses work by reference, so run_blocking must not return while the job
  // is still running. A failure that work reports itself comes back unchanged; only a job that
  // broke off gets the "stopped unexpectedly" text.
  std::optional<Result<T>> answer;
  Status ran = jobs.run_blocking([&] { answer.emplace(work()); });
  if (!ran) return fail(std::string(action) + " stopped unexpectedly: " + ran.error());
  if (!answer) return fail(std::string(action) + " stopped unexpectedly: the job ended without an answer");
  return std::move(*answer);
}

// Rows, status and program version are left out because they may change between writes of one run.
// The run id is compared by the caller. The terms include their authentication code, so keys that
// appear or vanish during a run show up here as a changed identity.
bool same_identity(const BatchManifest& e, const BatchManifest& n) {
  return e.run.started_at == n.run.started_at && e.run.files_planned == n.run.files_planned &&
         e.run.resumes == n.run.resumes && e.source_dir == n.source_dir && e.output_dir == n.output_dir &&
         e.terms == n.terms && e.naming == n.naming;
}

// keep_earlier stores the earlier run's record, byte for byte, beside the
// new one under its run id; an identical copy already there is kept.
Status keep_earlier(ManifestServices& s, const std::string& output_dir, const SealedManifest& earlier,
                    const std::vector<uint8_t>& earlier_bytes) {
  const std::string name = kept_manifest_name(earlier.manifest.run.id);
  const std::string path = join_file_name(output_dir, name);
  // The kept copy has its own path, so the approval already given for the manifest does not cover
  // it.
  if (Status approved = approve_write(s.write_paths, path_text(path)); !approved) return approved;
  // The result has two layers: an error means the file could not be read, and an empty value means
  // there is no such file. Finding the same bytes counts as success, so a write that failed after
  // this step can be repeated.
  auto there = read_manifest_file(path);
  if (!there) return fail(there.take_error());
  if (!*there) return publish::publish_never_replace(path, earlier_bytes);
  if (**there == earlier_bytes) return {};
  return fail(path_text(name) + " already exists and differs from the manifest it would keep");
}

// The new manifest is published as the last step, so a refusal or failure before that leaves the
// folder's current manifest in place. The one other file this can create is the kept copy of an
// earlier run's record.
Result<std::string> write_job(ManifestServices& s, const WriteManifestArgs& a) {
  const std::string path = join_file_name(a.output_dir, kManifestFileName);
  const std::string text = path_text(path);
  if (Status approved = approve_write(s.write_paths, text); !approved) return fail(approved.take_error());
  if (Status guarded = refuse_verified_output_overwrite(s.write_paths, text); !guarded)
    return fail(guarded.take_error());

  auto composed = read_composed_manifest(a.manifest_json);
  if (!composed) return fail("the batch manifest is malformed: " + composed.error());
  BatchManifest manifest = std::move(composed).value();
  // The version and engine commit come from the running program and overwrite whatever the
  // composed JSON said about them.
  manifest.run.app_version = std::string(kStampedAppVersion);
  manifest.run.engine_commit = std::string(engine_commit());

  // The manifest carries the number of terms while the terms themselves arrive beside it, so the
  // two can disagree. Three terms need a count of 3, or the write is refused before anything is
  // sealed.
  if (manifest.terms.count != a.terms.size())
    return fail("the batch manifest's term count does not match the run's terms");
  uint64_t labelled = 0;
  for (const auto& [term, label] : a.labels) {
    if (std::find(a.terms.begin(), a.terms.end(), term) == a.terms.end()) {
      return fail("a substitute label names a term the run does not search for");
    }
    // An empty label is allowed but is no substitution: labels alpha = "X" and beta = "" make
    // labelled 1, and the manifest must say 1.
    if (!label.empty()) ++labelled;
  }
  if (labelled != manifest.terms.substitutions) {
    return fail("the batch manifest's label count does not match the run's labels");
  }

  // The install's keys when they can be had; otherwise a key set for this
  // write alone, and the record says so. Either set is wiped when it goes.
  std::optional<SealKeys> keys;
  bool one_time = false;
  if (auto loaded = s.load_keys()) {
    keys.emplace(std::move(loaded).value());
    // The code is computed here from the actual terms and replaces any that came with the composed
    // JSON.
    manifest.terms.mac =
        compute_batch_terms_mac(*keys, a.terms, a.labels, manifest.terms.case_sensitive, manifest.terms.whole_word);
  } else {
    auto fresh = new_seal_keys();
    if (!fresh) return fail(fresh.take_error());
    keys.emplace(std::move(fresh).value());
    one_time = true;
    // A code made with keys that are about to be discarded could not be compared with anything
    // later, so the manifest carries none, not even one supplied by the caller.
    manifest.terms.mac.reset();
  }

  auto earlier_bytes = read_manifest_file(path);
  if (!earlier_bytes) return fail(earlier_bytes.take_error());
  // Without an earlier manifest there is nothing to compare or keep, and the write goes straight
  // to sealing.
  if (*earlier_bytes) {
    auto earlier = read_sealed_manifest(**earlier_bytes);
    if (!earlier) return fail(kNotVerifying);
    // One row goes in and the first result is taken. check_manifest_rewrite calls this only after
    // it has seen that the row names an output. The answer is about content: a file with the right
    // name but another hash counts as not being in the folder.
    auto in_folder = [&](const FileRow& row) {
      return check_output_presence({row}, a.output_dir).front().sha256_matches;
    };
    if (Status allowed = check_manifest_rewrite(*earlier, manifest, in_folder); !allowed)
      return fail(allowed.take_error());
    // A different id gets past the check above only when the new run resumes the earlier one. Its
    // record must be kept before publishing, which replaces the file that holds it.
    if (manifest.run.id != earlier->manifest.run.id) {
      if (Status kept = keep_earlier(s, a.output_dir, *earlier, **earlier_bytes); !kept) return fail(kept.take_error());
    }
  }

  const std::string compact = serialize_production_manifest(manifest);
  auto sealed = write_manifest_json(bytes_of(compact), *keys, one_time);
  if (!sealed) return fail(sealed.take_error());
  if (Status published = publish::publish_production_manifest(path, *sealed); !published) {
    return fail(published.take_error());
  }
  return text;
}

// install_key_id loads (or creates) this install's keys and keeps only their
// key id; the keys are wiped when they go.
std::optional<std::string> install_key_id(ManifestServices& s) {
  // Having no id is not an error here. read_job passes it on to check_manifest_continuable, which
  // refuses with the sentence about the keyring.
  auto keys = s.load_keys();
  if (!keys) return std::nullopt;
  return seal_key_id_hex(*keys);
}

// stored_key_id reads this install's seed without creating one or taking
// the seal key's lock; anything that keeps it from being read leaves none.
std::optional<std::string> stored_key_id(ManifestServices& s) {
  // Verifying needs the id for one comparison only, so a keyring that cannot be read must not fail
  // the verification; the verdict then leaves that comparison open.
  auto seed = read_seal_seed(s.keyring, seal_v2::kKeychainSealAccount, "Veskar could not read its seal key",
                             "The manifest's key could not be compared with this install's.");
  if (!seed || seed->state() != SeedRead::State::Found) return std::nullopt;
  auto keys = derive_seal_keys(std::span<const uint8_t, 32>(seed->seed()));
  if (!keys) return std::nullopt;
  return seal_key_id_hex(*keys);
}

// No manifest in the folder is a success with an empty value. A manifest that exists but cannot be
// relied on or continued is an error, so the caller cannot mistake it for an empty folder.
Result<std::optional<ManifestHistory>> read_job(ManifestServices& s, const std::string& output_dir) {
  const std::optional<std::string> key_id = install_key_id(s);
  const std::string path = join_file_name(output_dir, kManifestFileName);
  if (Status approved = approve_read(s.read_paths, s.write_paths, path_text(path)); !approved) {
    return fail(approved.take_error());
  }
  auto bytes = read_manifest_file(path);
  if (!bytes) return fail(bytes.take_error());
  if (!*bytes) return std::optional<ManifestHistory>();
  auto latest = read_sealed_manifest(**bytes);
  if (!latest) {
    return fail("production-manifest.json in the output folder cannot be trusted, so Veskar will not use it (" +
                manifest_seal_error_text(latest.error()) + ")");
  }
  if (Status continuable = check_manifest_continuable(*latest, key_id); !continuable) {
    return fail("production-manifest.json in the output folder: " + continuable.error());
  }
  ManifestHistory history{std::move(latest).value(), {}};

  // Each kept record is one the run resumed; any doubt about the next one
  // ends the chain where it is.
  std::optional<std::string> next = history.latest.manifest.run.resumes;
  // If run C resumes B and B resumes A, earlier becomes B, A, with the most recent first. A break
  // is not an error: the caller gets the history as far as it could be confirmed.
  while (next) {
    // The limit and the two id checks that follow make the loop end even when records name each
    // other in a circle, such as B resuming C while C resumes B.
    if (history.earlier.size() >= kMaxEarlierManifests) break;
    if (*next == history.latest.manifest.run.id) break;
    if (std::any_of(history.earlier.begin(), history.earlier.end(),
                    [&](const SealedManifest& e) { return e.manifest.run.id == *next; })) {
      break;
    }
    // A run id is a UUID, so the kept name is a plain file name.
    if (!is_lowercase_uuid_v4(*next)) break;
    const std::string kept = join_file_name(output_dir, kept_manifest_name(*next));
    if (!approve_read(s.read_paths, s.write_paths, path_text(kept))) break;
    auto kept_bytes = read_manifest_file(kept);
    if (!kept_bytes || !*kept_bytes) break;
    auto sealed = read_sealed_manifest(**kept_bytes);
    if (!sealed) break;
    // The file name alone does not say which run a record belongs to; the sealed id inside must be
    // the one that was asked for.
    if (sealed->manifest.run.id != *next) break;
    if (!check_manifest_continuable(*sealed, key_id)) break;
    // The next id has to be copied out before the record is moved into the history.
    next = sealed->manifest.run.resumes;
    history.earlier.push_back(std::move(sealed).value());
  }
  return std::optional<ManifestHistory>(std::move(history));
}

// A refused manifest is still a successful answer to the command. The fields beyond verdict and
// reason keep their defaults, so no manifest content is passed on.
ManifestVerification refused_verdict(std::string verdict, std::string reason) {
  ManifestVerification v;
  v.verdict = std::move(verdict);
  v.reason = std::move(reason);
  return v;
}

// Errors are for files that may not be read, cannot be read or are gone. Once the bytes are in
// hand, whatever is wrong with them becomes a verdict.
Result<ManifestVerification> verify_job(ManifestServices& s, const std::string& path) {
  const std::optional<std::string> key_id = stored_key_id(s);
  if (Status approved = approve_read(s.read_paths, s.write_paths, path_text(path)); !approved) {
    return fail(approved.take_error());
  }
  auto bytes = read_manifest_file(path);
  if (!bytes) return fail(bytes.take_error());
  if (!*bytes) return fail(kNoLongerThere);
  // Outputs are looked for beside the manifest, not in the output_dir recorded in it, so a folder
  // that was moved as a whole can still be verified.
  const std::string folder = path_parent(path).value_or("");

  auto sealed = read_sealed_manifest(**bytes);
  if (!sealed) {
    const ManifestSealError& e = sealed.error();
    switch (e.kind) {
      case ManifestSealError::Kind::NoSeal:
        return refused_verdict("not_sealed", "this file carries no Veskar seal, so nothing in it can be relied on");
      case ManifestSealError::Kind::SealInvalid:
        // Two verdicts share this kind: a seal reported as unsupported is kept apart from one that
        // is wrong.
        return refused_verdict(e.verdict == SealVerdict::unsupported ? "unsupported" : "invalid", e.seal_reason);
      case ManifestSealError::Kind::NotSchema:
        return refused_verdict("invalid", "the signed content is not a Veskar production manifest");
      case ManifestSealError::Kind::Contradiction:
        return refused_verdict("invalid", manifest_seal_error_text(e));
    }
    return refused_verdict("invalid", manifest_seal_error_text(e));
  }
  ManifestVerification v;
  v.verdict = "valid";
  v.fingerprint = sealed->fingerprint;
  v.key_id = sealed->key_id;
  v.one_time_key = sealed->manifest.run.one_time_key;
  // Left unset when this install's key could not be read, so that "unknown" is not shown as
  // "sealed by another install".
  if (key_id) v.sealed_by_this_install = sealed->key_id == *key_id;
  v.outputs = check_output_presence(sealed->manifest.files, folder);
  // An output falls under one count at most. With three outputs, one gone and one altered,
  // outputs_missing is 1 and outputs_differ is 1. Neither changes the verdict, which speaks about
  // the seal on the manifest.
  for (const OutputPresence& o : v.outputs) {
    if (!o.present)
      ++v.outputs_missing;
    else if (!o.sha256_matches)
      ++v.outputs_differ;
  }
  // The move comes last because the key flag and the file rows are read from the sealed manifest
  // above.
  v.manifest = std::move(sealed->manifest);
  return v;
}

OrderedJson sealed_manifest_json(const SealedManifest& m) {
  OrderedJson out = OrderedJson::object();
  out["manifest"] = manifest_json(m.manifest);
  out["fingerprint"] = m.fingerprint;
  out["key_id"] = m.key_id;
  return out;
}

// text_map decodes an object of texts keyed by text.
Result<TermLabels> text_map(const ArgReader& args, std::string_view key) {
  auto value = args.present(key);
  if (!value) return fail(value.take_error());
  const Json& object = **value;
  // One bad entry fails the whole map: a label of null or a number is refused, not skipped or
  // turned into text.
  if (!object.is_object())
    return fail(args.invalid(key, "invalid type: " + json_found_text(object) + ", expected a map"));
  TermLabels out;
  for (const auto& [term, label] : object.items()) {
    if (!label.is_string()) {
      return fail(args.invalid(key, "invalid type: " + json_found_text(label) + ", expected a string"));
    }
    out.emplace(term, label.get<std::string>());
  }
  return out;
}

}  // namespace

Status check_manifest_continuable(const SealedManifest& sealed, const std::optional<std::string>& install_key_id) {
  // This comes first because the later tests compare against the install's key id.
  if (!install_key_id) return fail(kKeysUnreadable);
  if (sealed.manifest.run.one_time_key) {
    return fail(std::string(kCannotContinue) + ", because it was sealed with temporary keys (one-time keys)");
  }
  if (sealed.key_id != *install_key_id) {
    return fail(std::string(kCannotContinue) + ", because it was sealed by another copy of Veskar, not this one");
  }
  // This install's seal on the manifest says nothing about the outputs, which carry seals of their
  // own. If the manifest is sealed with key K but one output with key T, the run cannot be
  // continued. Rows without an output are passed over.
  for (const FileRow& row : sealed.manifest.files) {
    if (row.output && row.output->seal_public_key != *install_key_id) {
      return fail(std::string(kCannotContinue) +
                  ", because at least one of its outputs was not sealed with this copy of Veskar's keys: it was "
                  "sealed with temporary keys (one-time keys), which happens when the system keyring could not be "
                  "read, or with another copy's keys, or it was not sealed at all");
    }
  }
  return {};
}

// There are two ways to be allowed: a new run that names the earlier one in resumes, or the same
// unfinished run with the same identity and its old rows intact.
Status check_manifest_rewrite(const SealedManifest& earlier, const BatchManifest& next,
                              const std::function<bool(const FileRow&)>& output_in_folder) {
  const BatchManifest& e = earlier.manifest;
  if (next.run.id != e.run.id) {
    // A resuming run is accepted whatever the earlier run's status, and its rows are not compared,
    // because the earlier record is kept as a separate file.
    if (next.run.resumes && *next.run.resumes == e.run.id) return {};
    return fail(kAnotherRun);
  }
  // This applies to the same run only: once its status is anything but in_progress, its record is
  // closed.
  if (e.run.status != RunStatus::in_progress) return fail(kAlreadyFinal);
  if (same_identity(e, next)) {
    // This also protects the code below: std::equal reads as many new rows as there are old ones,
    // and next.files[last] must exist.
    if (next.files.size() < e.files.size()) return fail(kOnlyAddRows);
    if (std::equal(e.files.begin(), e.files.end(), next.files.begin())) return {};
    // A run records each output before publishing it. When that publish
    // failed, the row may be settled once, as a row without an output: only
    // the last row, for the same file, and only while the output it names is
    // not in the folder.
    const size_t last = e.files.size() - 1;
    // There is at least one earlier row here, since an empty list would have compared equal above.
    // With three old rows last is 2: the first two must be unchanged, and the third may lose its
    // output. New rows may follow it in the same write.
    const FileRow& before = e.files[last];
    const FileRow& after = next.files[last];
    const bool settles = std::equal(e.files.begin(), e.files.begin() + last, next.files.begin()) && before.output &&
                         !after.output && after.index == before.index && after.source.name == before.source.name &&
                         !output_in_folder(before);
    if (settles) return {};
    return fail(kOnlyAddRows);
  }
  // The identity differs by now, so this only chooses the sentence: a code present on one side
  // alone points to the keys, anything else to the run itself.
  if (e.terms.mac.has_value() != next.terms.mac.has_value()) return fail(kKeysCameOrWent);
  return fail(kIdentityChanged);
}

Result<std::string> write_batch_manifest(ManifestServices& services, const WriteManifestArgs& args) {
  return in_job<std::string>(services.jobs, "writing the manifest", [&] { return write_job(services, args); });
}

Result<std::optional<ManifestHistory>> read_batch_manifest(ManifestServices& services, const std::string& output_dir) {
  return in_job<std::optional<ManifestHistory>>(services.jobs, "reading the manifest",
                                                [&] { return read_job(services, output_dir); });
}

Result<ManifestVerification> verify_batch_manifest(ManifestServices& services, const std::string& path) {
  return in_job<ManifestVerification>(services.jobs, "verifying", [&] { return verify_job(services, path); });
}

OrderedJson manifest_history_json(const ManifestHistory& history) {
  OrderedJson out = OrderedJson::object();
  out["latest"] = sealed_manifest_json(history.latest);
  OrderedJson earlier = OrderedJson::array();
  for (const SealedManifest& m : history.earlier) earlier.push_back(sealed_manifest_json(m));
  out["earlier"] = std::move(earlier);
  return out;
}

// Values that were not established are written as null, so the reader can tell "not compared" from
// false. The counts and the outputs list are always there, as zero and empty for a refused
// manifest.
OrderedJson manifest_verification_json(const ManifestVerification& v) {
  OrderedJson out = OrderedJson::object();
  out["verdict"] = v.verdict;
  out["reason"] = json_or_null(v.reason);
  out["fingerprint"] = json_or_null(v.fingerprint);
  out["key_id"] = json_or_null(v.key_id);
  out["one_time_key"] = json_or_null(v.one_time_key);
  out["sealed_by_this_install"] = json_or_null(v.sealed_by_this_install);
  out["outputs_missing"] = v.outputs_missing;
  out["outputs_differ"] = v.outputs_differ;
  out["manifest"] = v.manifest ? manifest_json(*v.manifest) : OrderedJson(nullptr);
  OrderedJson outputs = OrderedJson::array();
  for (const OutputPresence& o : v.outputs) {
    OrderedJson entry = OrderedJson::object();
    entry["index"] = o.index;
    entry["name"] = o.name;
    entry["present"] = o.present;
    entry["sha256_matches"] = o.sha256_matches;
    outputs.push_back(std::move(entry));
  }
  out["outputs"] = std::move(outputs);
  return out;
}

OwnAttachmentProof envelope_proof(std::span<const uint8_t> pdf) {
  const SealAttachmentCheck check = seal_attachment_intact(pdf);
  return {check.region_intact, check.report_verifies};
}

bool output_attachments_clean(BlockingJobPool& jobs, const OwnAttachmentProver& prove, std::span<const uint8_t> pdf) {
  // The answer starts as false and becomes true in one place, so a document that does not load or
  // a job that breaks off gives false as well.
  bool clean = false;
  Status ran = jobs.run_blocking([&] {
    const std::string_view bytes(reinterpret_cast<const char*>(pdf.data()), pdf.size());
    auto doc = Document::load(bytes);
    if (!doc) return;
    const OwnAttachmentProof proof = prove(pdf);
    // Which reserved attachment names are accepted depends on what was proved about this very PDF;
    // a name alone is not enough to be let through.
    const std::vector<std::string> allowed =
        reserved_attachment_names(proof.seal_attachment_intact, proof.report_verifies);
    clean = !check_embedded_files(*doc, allowed).has_value();
  });
  return ran.ok() && clean;
}

// Runs the job on the calling thread and returns when it is done. Exceptions are turned into a
// failed Status, as in_job expects, so they do not pass through to the command's caller.
Status CallerThreadJobs::run_blocking(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  } catch (...) {
    return fail("the job ended with an exception that carries no description");
  }
  return {};
}

// The handlers hold services by reference, so it must outlive the router's use of them. A bad
// argument is returned as a failure, whereas in the write, read and verify commands a failure of
// the work itself is answered as a CommandError.
void add_batch_manifest_commands(CommandRouter& router, ManifestServices& services, OwnAttachmentProver prove) {
  router.add({"batch_terms_mac", CommandRuns::Task, [&services](const ArgReader& args) -> Result<CommandAnswer> {
                auto terms = args.text_list("terms");
                if (!terms) return fail(terms.take_error());
                auto labels = text_map(args, "labels");
                if (!labels) return fail(labels.take_error());
                auto case_sensitive = args.boolean("caseSensitive");
                if (!case_sensitive) return fail(case_sensitive.take_error());
                auto whole_word = args.boolean("wholeWord");
                if (!whole_word) return fail(whole_word.take_error());
                auto code =
                    batch_terms_mac(services.jobs, services.load_keys, *terms, *labels, *case_sensitive, *whole_word);
                if (!code) return fail(code.take_error());
                // No code is a valid answer and is sent as null, separate from the failure handled
                // above.
                return CommandAnswer(*code ? OrderedJson(**code) : OrderedJson(nullptr));
              }});
  router.add({"write_batch_manifest",
              CommandRuns::Task,
              [&services](const ArgReader& args) -> Result<CommandAnswer> {
                WriteManifestArgs a;
                auto dir = args.path("outputDir");
                if (!dir) return fail(dir.take_error());
                auto json = args.text("manifestJson");
                if (!json) return fail(json.take_error());
                auto terms = args.text_list("terms");
                if (!terms) return fail(terms.take_error());
                auto labels = text_map(args, "labels");
                if (!labels) return fail(labels.take_error());
                a.output_dir = std::move(dir).value();
                a.manifest_json = std::move(json).value();
                a.terms = std::move(terms).value();
                a.labels = std::move(labels).value();
                auto written = write_batch_manifest(services, a);
                if (!written) return CommandAnswer(CommandError{written.take_error()});
                return CommandAnswer(OrderedJson(*written));
              },
              {{"manifestJson", kMaxManifestFileBytes}}});
  router.add({"read_batch_manifest", CommandRuns::Task, [&services](const ArgReader& args) -> Result<CommandAnswer> {
                auto dir = args.path("outputDir");
                if (!dir) return fail(dir.take_error());
                auto history = read_batch_manifest(services, *dir);
                if (!history) return CommandAnswer(CommandError{history.take_error()});
                // A folder without a manifest answers null, so the page can tell a fresh folder
                // from one it must not use.
                return CommandAnswer(*history ? manifest_history_json(**history) : OrderedJson(nullptr));
              }});
  router.add({"verify_batch_manifest", CommandRuns::Task, [&services](const ArgReader& args) -> Result<CommandAnswer> {
                auto path = args.path("path");
                if (!path) return fail(path.take_error());
                auto verified = verify_batch_manifest(services, *path);
                if (!verified) return CommandAnswer(CommandError{verified.take_error()});
                return CommandAnswer(manifest_verification_json(*verified));
              }});
  router.add(
      {"output_attachments_clean", CommandRuns::Task,
       [&services, prove = std::move(prove)](const ArgReader& args) -> Result<CommandAnswer> {
         auto pdf = args.bytes("pdf");
         if (!pdf) return fail(pdf.take_error());
         const std::string_view b = *pdf;
         // The span looks into the argument's bytes without copying them. That works because
         // output_attachments_clean waits for its job before it returns.
         return CommandAnswer(OrderedJson(output_attachments_clean(
             services.jobs, prove, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()))));
       }});
}

}  // namespace veskar::batch
