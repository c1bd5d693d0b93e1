/*
 * Opens a password-protected PDF through qpdf and, when the password is refused, looks in the file
 * itself for a reason the person cannot change. decrypt_pdf stages the input in a private work
 * folder, runs qpdf on it and, on a wrong password, asks protection_damage for a fault text. That
 * check goes from the shape of the encryption dictionary to its contents: the key derivation in
 * unwraps_file_key needs entries whose lengths were proved first. The OpenSSL helpers report a
 * failure as an empty Secret, not as an error, so lengths are tested where a result is used.
 */
#include "veskar/delivery/decrypt.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veskar/base/digest.hpp"
#include "veskar/base/engine_error.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {

namespace {

// The bytes of a string entry of |dict|, or none.
std::optional<std::string_view> string_entry(const Document& doc, const Dictionary& dict, std::string_view key) {
  // The view borrows from the parsed object, so it must not be used once |doc| is gone. A missing
  // entry and one of another type both give none.
  const Object* value = resolve_object(doc, dict.get(key));
  const PdfString* text = value == nullptr ? nullptr : value->as_string();
  if (text == nullptr) return std::nullopt;
  return std::string_view(text->bytes);
}

// A missing entry and one that is not an integer look the same to the caller, which reports both
// as an unknown revision.
std::optional<int64_t> integer_entry(const Document& doc, const Dictionary& dict, std::string_view key) {
  const Object* value = resolve_object(doc, dict.get(key));
  return value == nullptr ? std::nullopt : value->as_integer();
}

// Derived key material, wiped when it goes.
struct Secret {
  std::string bytes;
  Secret() = default;
  explicit Secret(std::string b) : bytes(std::move(b)) {}
  // Declaring the moves leaves the type without copies, so key material is handed on and not
  // duplicated by accident.
  Secret(Secret&&) = default;
  // The old value is wiped before it is replaced. password_hash depends on this, since it
  // overwrites its hash and cipher output in each round.
  Secret& operator=(Secret&& o) noexcept {
    secure_wipe(bytes);
    bytes = std::move(o.bytes);
    return *this;
  }
  ~Secret() { secure_wipe(bytes); }
};

// The length of the result tells the digest used: 32, 48 or 64 bytes for the SHA-2 kinds chosen
// below, and 0 on failure.
Secret digest_of(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out, &n, md, nullptr) != 1) return {};
  Secret result(std::string(reinterpret_cast<const char*>(out), n));
  secure_wipe(out, sizeof out);
  return result;
}

// run_cipher passes |in|, whole blocks, through |type| without padding; empty
// on any failure.
Secret run_cipher(const EVP_CIPHER* type, bool encrypt, std::string_view key, std::string_view iv,
                  std::string_view in) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return {};
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  // ECB takes no initialisation vector, so an empty |iv| is passed to OpenSSL as null.
  const auto* iv_bytes = iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex(ctx.get(), type, nullptr, key_bytes, iv_bytes, encrypt ? 1 : 0) != 1) return {};
  // With padding on, encryption would add a block that changes the hash built from it, and
  // decryption would try to strip padding these entries do not have.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // OpenSSL may write up to a block more than it was given, so the buffer starts larger than the
  // input and is cut to the written length at the end.
  Secret out(std::string(in.size() + 32, '\0'));
  auto* at = reinterpret_cast<unsigned char*>(out.bytes.data());
  int n = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), at, &n, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), at + n, &tail) != 1)
    return {};
  out.bytes.resize(static_cast<size_t>(n + tail));
  return out;
}

// The AES-256 handler's hash of a user password with |salt|: one SHA-256 in
// revision 5; revision 6 goes on through at least 64 rounds of AES-128 and a
// SHA-2 chosen by each round's output.
Secret password_hash(int revision, std::string_view password, std::string_view salt) {
  Secret k = digest_of(EVP_sha256(), Secret(std::string(password) + std::string(salt)).bytes);
  // A failed digest also leaves here, as an empty Secret that unwraps_file_key skips.
  if (revision < 6 || k.bytes.size() != 32) return k;
  Secret e;
  // The last byte of |e| is read only once 64 rounds are done, so |e| is never empty there. At
  // round 64 a last byte of 32 or less stops the loop and 33 or more asks for another round. The
  // bound rises by one a round, so even a last byte of 255 stops it at round 287.
  for (int round = 0; round < 64 || static_cast<int>(static_cast<unsigned char>(e.bytes.back())) > round - 32;
       ++round) {
    Secret block(std::string(password) + k.bytes);
    Secret repeated;
    // Reserving the full size keeps the appends from reallocating, which would leave unwiped
    // copies of the password in freed memory. Sixty-four copies also make whole AES blocks of a
    // password of any length: 5 bytes with a 32-byte hash give 37 * 64 = 2368 bytes, or 148
    // blocks.
    repeated.bytes.reserve(block.bytes.size() * 64);
    for (int i = 0; i < 64; ++i) repeated.bytes += block.bytes;
    e = run_cipher(EVP_aes_128_cbc(), true, std::string_view(k.bytes).substr(0, 16),
                   std::string_view(k.bytes).substr(16, 16), repeated.bytes);
    if (e.bytes.size() < 16) return {};
    // The handler takes these 16 bytes as one big number modulo 3. Since 256 leaves 1 when divided
    // by 3, the sum of the bytes has the same remainder: a sum of 100 leaves 1 and picks SHA-384.
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) sum += static_cast<unsigned char>(e.bytes[static_cast<size_t>(i)]);
    const EVP_MD* md = sum % 3 == 0 ? EVP_sha256() : sum % 3 == 1 ? EVP_sha384() : EVP_sha512();
    k = digest_of(md, e.bytes);
  }
  // The last round may have left 48 or 64 bytes; the key is the first 32.
  k.bytes.resize(32);
  return k;
}

// unwraps_file_key: |password| unwraps, through the user key salt and /UE, a
// file key that opens /Perms, under either revision's hash. The check mark
// inside /Perms makes a chance match one in sixteen million.
bool unwraps_file_key(std::string_view password, std::string_view u, std::string_view ue, std::string_view perms) {
  // The revision the file states is not consulted, so a file whose /R was switched between 5 and 6
  // can still show that the typed password is right.
  for (int revision : {6, 5}) {
    // The AES-256 handler uses at most 127 bytes of a password. In the 48 bytes of /U, a 32-byte
    // hash and an 8-byte validation salt come before the key salt at offset 40, so |u| must have
    // its full length here.
    Secret key = password_hash(revision, password.substr(0, std::min<size_t>(password.size(), 127)), u.substr(40, 8));
    if (key.bytes.size() != 32) continue;
    Secret file_key = run_cipher(EVP_aes_256_cbc(), false, key.bytes, std::string(16, '\0'), ue);
    if (file_key.bytes.size() != 32) continue;
    // /Perms is a single 16-byte block, and its check mark sits in bytes 9 to 11 once decrypted.
    Secret opened = run_cipher(EVP_aes_256_ecb(), false, file_key.bytes, {}, perms);
    if (opened.bytes.size() == 16 && std::string_view(opened.bytes).substr(9, 3) == "adb") return true;
  }
  return false;
}

// For a /U entry of 40 bytes in an AES-256 file this reads "its /U entry has 40 bytes, not 48".
std::string length_fault(std::string_view key, size_t have, size_t want) {
  return "its " + std::string(key) + " entry has " + std::to_string(have) + " bytes, not " + std::to_string(want);
}

}  // namespace

// None means that no damage could be shown, not that the file is whole. A file that does not
// parse, has no encryption dictionary or uses another handler gives none too, and the caller then
// blames the password.
std::optional<std::string> protection_damage(std::span<const uint8_t> input, std::string_view password) {
  auto doc = Document::load({reinterpret_cast<const char*>(input.data()), input.size()});
  if (!doc.ok()) return std::nullopt;
  const Dictionary* dict = resolve_dict(*doc, doc->trailer().get("Encrypt"));
  if (dict == nullptr) return std::nullopt;
  const Object* filter = resolve_object(*doc, dict->get("Filter"));
  if (filter == nullptr || !filter->is_name("Standard")) return std::nullopt;  // not a password handler
  const auto damaged = [](const std::string& fault) {
    return "This file's password protection is damaged or was changed after it was made (" + fault +
           "), so no password can open it as it is. Ask the sender for the file again.";
  };
  const std::optional<int64_t> v = integer_entry(*doc, *dict, "V"), r = integer_entry(*doc, *dict, "R");
  if (!v || !r || *r < 2 || *r > 6) return damaged("its revision is missing or unknown");
  const bool aes256 = *r >= 5;
  // Revisions 5 and 6 go with version 5 and the older ones do not: /R 6 with /V 4 is refused here,
  // while /R 3 with /V 2 goes on.
  if (aes256 != (*v == 5)) return damaged("its version and revision do not belong together");
  const size_t key_entry = aes256 ? 48 : 32;
  struct Entry {
    std::string_view key;
    size_t length;
  };
  std::vector<Entry> entries = {{"O", key_entry}, {"U", key_entry}};
  if (aes256) entries.insert(entries.end(), {{"OE", 32}, {"UE", 32}, {"Perms", 16}});
  for (const Entry& entry : entries) {
    std::optional<std::string_view> value = string_entry(*doc, *dict, entry.key);
    if (!value) return damaged("its /" + std::string(entry.key) + " entry is missing");
    if (value->size() != entry.length)
      return damaged(length_fault("/" + std::string(entry.key), value->size(), entry.length));
  }
  // The loop above has proved each of these entries present and of full length, which the
  // dereferences here and the fixed offsets in unwraps_file_key need.
  if (aes256 && unwraps_file_key(password, *string_entry(*doc, *dict, "U"), *string_entry(*doc, *dict, "UE"),
                                 *string_entry(*doc, *dict, "Perms")))
    return "This file's password protection was changed after it was made: the password you typed is right, but "
           "the file no longer accepts it, so no password can open it as it is. Ask the sender for the file again.";
  return std::nullopt;
}

bool password_fits_one_line(std::string_view password) {
  // The length is given because the set contains a NUL, which would otherwise end the literal
  // after two characters.
  return password.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

Result<std::vector<uint8_t>> decrypt_pdf(const QpdfConfig& config, std::span<const uint8_t> input,
                                         SensitiveText password) {
  // Never cut to its first line: that would open the file with another
  // password than the one typed.
  if (!password_fits_one_line(password.view())) return fail(std::string(kPasswordLineRefusal));
  // A folder of predictable name in a shared directory could be planted in
  // advance; mkdtemp under the per-user directory cannot.
  auto dir = make_work_dir("veskar-decrypt-");
  if (!dir.ok()) return fail("temp dir: " + dir.error());
  const std::string staged = dir->file("in.pdf");
  if (auto written = write_new_private_file(staged, input); !written.ok())
    return fail("stage input: " + written.error());

  auto opened = qpdf_decrypt(config, staged, {reinterpret_cast<const uint8_t*>(password.data()), password.size()});
  if (!opened.ok()) return fail(engine_error_text(opened.error()));
  // A wrong password comes back as a flag on a run that otherwise succeeded, so it is told apart
  // from an engine failure, handled above.
  if (opened->wrong_password) {
    // Said only when the file itself shows it: otherwise the password is
    // what the person can change.
    if (auto damage = protection_damage(input, password.view())) return fail(std::move(*damage));
    return fail(std::string(kWrongPassword));
  }
  return std::move(opened->bytes);
}

void add_decrypt_command(CommandRouter& router, std::function<QpdfConfig()> qpdf) {
  router.add(
      {"decrypt_pdf", CommandRuns::Main, [qpdf = std::move(qpdf)](const ArgReader& args) -> Result<CommandAnswer> {
         auto input = args.bytes("input");
         if (!input) return fail(input.error());
         auto given = args.text("password");
         if (!given) return fail(given.error());
         SensitiveText password(*given);
         // SensitiveText has its own copy by now, so the plain argument is wiped before the slow
         // work starts.
         secure_wipe(*given);
         // The configuration is asked for on each command, not once at registration.
         auto opened =
             decrypt_pdf(qpdf(), {reinterpret_cast<const uint8_t*>(input->data()), input->size()}, std::move(password));
         if (!opened) return fail(opened.error());
         return CommandAnswer{RawBytes{std::string(opened->begin(), opened->end())}};
       }});
}

}  // namespace veskar
