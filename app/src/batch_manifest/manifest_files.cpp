#include "veskar/batch_manifest/manifest_files.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/router/command_router.hpp"

namespace veskar::batch {
namespace {

constexpr size_t kHashBlock = 8192;

// Descriptor closes what it holds.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// open_regular opens |path| for reading without following a final link and
// without blocking, and keeps it only when the descriptor is a regular
// file. Answers the descriptor, or the errno of the failure, with ELOOP
// standing for "there, but not a regular file".
struct Opened {
  int fd = -1;
  int err = 0;
  struct stat st {};
};

Opened open_regular(const std::string& path) {
  Opened out;
  out.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (out.fd < 0) {
    out.err = errno;
    // A socket cannot be opened (ENXIO); like a link, it is something else
    // than a regular file standing at the name.
    if (out.err == ENXIO) out.err = ELOOP;
    return out;
  }
  if (::fstat(out.fd, &out.st) != 0) {
    out.err = errno;
    ::close(out.fd);
    out.fd = -1;
    return out;
  }
  if (!S_ISREG(out.st.st_mode)) {
    ::close(out.fd);
    out.fd = -1;
    out.err = ELOOP;
  }
  return out;
}

// read_some reads into |data|, retrying a read a signal interrupted.
ssize_t read_some(int fd, void* data, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// ---- The composed manifest's shape -------------------------------------------

enum class Kind { Text, U64, Bool, Enum, Record, Rows, Null };

struct Shape;

struct Field {
  std::string_view key;
  Kind kind;
  bool optional = false;
  const Shape* record = nullptr;                // Record and Rows
  bool (*name_ok)(std::string_view) = nullptr;  // Enum
};

struct Shape {
  std::string_view name;
  std::vector<Field> fields;
};

template <class E, size_t N>
bool enum_name_ok(std::string_view text, std::string_view (*name_of)(E)) {
  for (size_t i = 0; i < N; ++i) {
    if (name_of(static_cast<E>(i)) == text) return true;
  }
  return false;
}

bool status_ok(std::string_view t) { return enum_name_ok<RunStatus, 4>(t, run_status_name); }
bool disposition_ok(std::string_view t) { return enum_name_ok<Disposition, 8>(t, disposition_name); }
bool reason_code_ok(std::string_view t) { return enum_name_ok<ReasonCode, 23>(t, reason_code_name); }
bool output_verdict_ok(std::string_view t) { return enum_name_ok<OutputVerdict, 3>(t, output_verdict_name); }

const Shape kRunShape{"run",
                      {{"id", Kind::Text},
                       {"started_at", Kind::Text},
                       {"finished_at", Kind::Text, true},
                       {"status", Kind::Enum, false, nullptr, status_ok},
                       {"app_version", Kind::Text},
                       {"engine_commit", Kind::Text},
                       {"decision_channel", Kind::Text},
                       {"one_time_key", Kind::Bool},
                       {"files_planned", Kind::U64},
                       {"resumes", Kind::Text, true}}};
const Shape kTermsShape{"terms",
                        {{"count", Kind::U64},
                         {"case_sensitive", Kind::Bool},
                         {"whole_word", Kind::Bool},
                         {"substitutions", Kind::U64},
                         {"mac", Kind::Text, true}}};
const Shape kNamingShape{"naming", {{"template", Kind::Text}, {"pinned_date", Kind::Text}}};
const Shape kSourceShape{
    "source",
    {{"name", Kind::Text}, {"sha256", Kind::Text, true}, {"bytes", Kind::U64, true}, {"pages", Kind::U64, true}}};
const Shape kReasonShape{"reason", {{"code", Kind::Enum, false, nullptr, reason_code_ok}, {"count", Kind::U64, true}}};
const Shape kOutputShape{"output",
                         {{"name", Kind::Text},
                          {"sha256", Kind::Text},
                          {"sealed", Kind::Bool},
                          {"all_passed", Kind::Bool},
                          {"audit_schema", Kind::Text},
                          {"audit_log", Kind::Text},
                          {"seal_public_key", Kind::Text, true},
                          {"warnings_count", Kind::U64},
                          {"occurrences_removed", Kind::U64},
                          {"labels_applied", Kind::U64},
                          {"sidecars_missing", Kind::Bool},
                          {"verdict", Kind::Enum, true, nullptr, output_verdict_ok}}};
const Shape kRowShape{"file row",
                      {{"index", Kind::U64},
                       {"source", Kind::Record, false, &kSourceShape},
                       {"disposition", Kind::Enum, false, nullptr, disposition_ok},
                       {"reason", Kind::Record, true, &kReasonShape},
                       {"output", Kind::Record, true, &kOutputShape},
                       {"bates", Kind::Null}}};
const Shape kTotalsShape{"totals",
                         {{"files", Kind::U64},
                          {"produced", Kind::U64},
                          {"already_produced", Kind::U64},
                          {"no_occurrences", Kind::U64},
                          {"not_searchable", Kind::U64},
                          {"unresolved", Kind::U64},
                          {"skipped_encrypted", Kind::U64},
                          {"failed", Kind::U64},
                          {"cancelled", Kind::U64},
                          {"needs_you", Kind::U64}}};
const Shape kManifestShape{"manifest",
                           {{"schema", Kind::Text},
                            {"run", Kind::Record, false, &kRunShape},
                            {"source_dir", Kind::Text},
                            {"output_dir", Kind::Text},
                            {"terms", Kind::Record, false, &kTermsShape},
                            {"naming", Kind::Record, false, &kNamingShape},
                            {"files", Kind::Rows, false, &kRowShape},
                            {"totals", Kind::Record, false, &kTotalsShape}}};

struct Malformed {
  std::string description;
};

Result<OrderedJson, Malformed> normalise(const Json& value, const Shape& shape, const std::string& where);

std::string invalid_type(const Json& value, std::string_view expected, const std::string& where) {
  return "invalid type: " + json_found_text(value) + ", expected " + std::string(expected) + " at " + where;
}

Result<OrderedJson, Malformed> member(const Json& value, const Field& field, const std::string& where) {
  if (value.is_null() && field.optional) return OrderedJson(nullptr);
  switch (field.kind) {
    case Kind::Text:
      if (!value.is_string()) return fail(Malformed{invalid_type(value, "a string", where)});
      return OrderedJson(value.get<std::string>());
    case Kind::U64:
      if (!value.is_number_unsigned()) return fail(Malformed{invalid_type(value, "a non-negative integer", where)});
      return OrderedJson(value.get<uint64_t>());
    case Kind::Bool:
      if (!value.is_boolean()) return fail(Malformed{invalid_type(value, "a boolean", where)});
      return OrderedJson(value.get<bool>());
    case Kind::Enum: {
      if (!value.is_string()) return fail(Malformed{invalid_type(value, "a string", where)});
      const std::string text = value.get<std::string>();
      if (!field.name_ok(text)) return fail(Malformed{"unknown variant `" + text + "` at " + where});
      return OrderedJson(text);
    }
    case Kind::Record:
      return normalise(value, *field.record, where);
    case Kind::Rows: {
      if (!value.is_array()) return fail(Malformed{invalid_type(value, "an array", where)});
      OrderedJson rows = OrderedJson::array();
      for (size_t i = 0; i < value.size(); ++i) {
        auto row = normalise(value[i], *field.record, where + "[" + std::to_string(i) + "]");
        if (!row) return row;
        rows.push_back(std::move(row).value());
      }
      return rows;
    }
    case Kind::Null:
      if (!value.is_null()) return fail(Malformed{invalid_type(value, "null", where)});
      return OrderedJson(nullptr);
  }
  return fail(Malformed{"unreadable value at " + where});
}

// normalise gives |value| as the record |shape| in its object form with
// every key, or the first fault.
Result<OrderedJson, Malformed> normalise(const Json& value, const Shape& shape, const std::string& where) {
  OrderedJson out = OrderedJson::object();
  if (value.is_array()) {
    if (value.size() != shape.fields.size()) {
      return fail(Malformed{"invalid length " + std::to_string(value.size()) + ", expected " + std::string(shape.name) +
                            " as an array of " + std::to_string(shape.fields.size()) + " values at " + where});
    }
    for (size_t i = 0; i < shape.fields.size(); ++i) {
      const Field& field = shape.fields[i];
      auto v = member(value[i], field, where + "." + std::string(field.key));
      if (!v) return v;
      out[std::string(field.key)] = std::move(v).value();
    }
    return out;
  }
  if (!value.is_object()) return fail(Malformed{invalid_type(value, std::string(shape.name) + " record", where)});
  for (const auto& [key, v] : value.items()) {
    bool known = false;
    for (const Field& field : shape.fields) known = known || field.key == key;
    if (!known) return fail(Malformed{"unknown field `" + key + "` at " + where});
  }
  for (const Field& field : shape.fields) {
    const std::string at = where + "." + std::string(field.key);
    auto it = value.find(field.key);
    if (it == value.end()) {
      if (!field.optional) return fail(Malformed{"missing field `" + std::string(field.key) + "` at " + where});
      out[std::string(field.key)] = nullptr;
      continue;
    }
    auto v = member(*it, field, at);
    if (!v) return v;
    out[std::string(field.key)] = std::move(v).value();
  }
  return out;
}

bool plain_output_name(std::string_view name) { return is_plain_name(name); }

// hash_output answers the lowercase hex SHA-256 of the regular file at
// |path| read to its end in fixed blocks, or none when it cannot be.
std::optional<std::string> hash_output(const std::string& path) {
  Opened opened = open_regular(path);
  if (opened.fd < 0) return std::nullopt;
  Descriptor fd(opened.fd);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  uint8_t block[kHashBlock];
  for (;;) {
    const ssize_t n = read_some(fd.get(), block, sizeof block);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), block, size_t(n)) != 1) return std::nullopt;
  }
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  return hex_lower(std::span<const uint8_t>(digest, length));
}

}  // namespace

std::string kept_manifest_name(std::string_view run_id) {
  return "production-manifest." + std::string(run_id) + ".json";
}

Result<std::optional<std::vector<uint8_t>>> read_manifest_file(const std::string& path) {
  Opened opened = open_regular(path);
  if (opened.fd < 0) {
    if (opened.err == ENOENT) return std::optional<std::vector<uint8_t>>();
    if (opened.err == ELOOP) return fail(kManifestNotRegular);
    return fail(kManifestUnreadablePrefix + io_error_string(opened.err));
  }
  Descriptor fd(opened.fd);
  if (uint64_t(opened.st.st_size) > kMaxManifestFileBytes) return fail(kManifestTooLarge);
  // The size may change under us; the read itself stops one byte past the
  // limit, which is enough to know the file is too large.
  std::vector<uint8_t> bytes(size_t(opened.st.st_size) + 1);
  size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (bytes.size() > kMaxManifestFileBytes) return fail(kManifestTooLarge);
      bytes.resize(std::min<size_t>(bytes.size() * 2, kMaxManifestFileBytes + 1));
    }
    const ssize_t n = read_some(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) return fail(kManifestUnreadablePrefix + io_error_string(errno));
    if (n == 0) break;
    have += size_t(n);
  }
  if (have > kMaxManifestFileBytes) return fail(kManifestTooLarge);
  bytes.resize(have);
  return std::optional<std::vector<uint8_t>>(std::move(bytes));
}

std::vector<OutputPresence> check_output_presence(const std::vector<FileRow>& rows, const std::string& folder) {
  std::vector<OutputPresence> out;
  for (const FileRow& row : rows) {
    if (!row.output) continue;
    OutputPresence entry{row.index, row.output->name};
    // A manifest names outputs, never paths: anything else would let the
    // record steer a read outside its folder.
    if (plain_output_name(row.output->name)) {
      const std::string path = folder.empty() ? row.output->name : folder + "/" + row.output->name;
      if (std::optional<std::string> digest = hash_output(path)) {
        entry.present = true;
        entry.sha256_matches = *digest == row.output->sha256;
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::string serialize_production_manifest(const BatchManifest& manifest) { return manifest_json(manifest).dump(); }

Result<BatchManifest> read_composed_manifest(std::string_view text) {
  auto value = parse_json(text);
  if (!value) return fail(json_error_text(value.error()));
  auto normalised = normalise(*value, kManifestShape, "manifest");
  if (!normalised) return fail(normalised.error().description);
  // The strict reader builds the record from the full form; everything it
  // refuses was refused above already.
  auto manifest = read_batch_manifest_json(normalised->dump());
  if (!manifest) return fail("the manifest does not have the production manifest's shape");
  return std::move(manifest).value();
}

}  // namespace veskar::batch
