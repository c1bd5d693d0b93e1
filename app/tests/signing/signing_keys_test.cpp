// Importing a signing identity, loading it again, and the install's
// version-1 seal key, against a private configuration folder and the
// in-memory keyring (for the failures a real keyring cannot be made to show;
// the keyring_session tests use the real one). The clock is given.
#include "veskar/sign/signing_keys.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>

#include <openssl/pem.h>

#include "memory_keyring.hpp"
#include "test_pki.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/router/command_router.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/sign/signing_commands.hpp"

namespace veskar {
namespace {

using namespace std::chrono;
using testing::CertSpec;
using testing::KeyKind;
using testing::MemoryKeyring;

// Keyring service names, looked up with the account "default". They are spelled out here, so a
// renamed service in the program makes the direct lookups below find nothing and the tests fail.
constexpr const char* kPades = "app.veskar.pades-signing-key";
constexpr const char* kSealService = "app.veskar.signing-key";

// Each certificate is signed with the key it certifies, so a pair from the same row matches and a
// mixed pair is a mismatch. The keys must stay declared above the certificates: members are
// initialised in declaration order, and each certificate reads its key.
struct KeysPki {
  testing::PkeyPtr p256 = testing::make_key(KeyKind::P256);
  testing::PkeyPtr p384 = testing::make_key(KeyKind::P384);
  testing::PkeyPtr rsa1024 = testing::make_key(KeyKind::Rsa, 1024);
  testing::PkeyPtr ed = testing::make_key(KeyKind::Ed25519);
  testing::X509Ptr p256_cert = testing::make_self_signed(p256.get(), CertSpec{.common_name = "Alice Signer"});
  testing::X509Ptr p384_cert = testing::make_self_signed(p384.get(), CertSpec{.common_name = "P384 Signer"});
  testing::X509Ptr rsa1024_cert = testing::make_self_signed(rsa1024.get(), CertSpec{.common_name = "Small RSA"});
  testing::X509Ptr ed_cert = testing::make_self_signed(ed.get(), CertSpec{.common_name = "Ed Signer"});
};

// Built at the first call and then shared by the tests of the process, so the keys are generated
// once. A test must treat them as read-only, or it changes what later tests see.
KeysPki& keys_pki() {
  static KeysPki p;
  return p;
}

std::string pem(const testing::X509Ptr& c) { return testing::pem_certificate(c.get()); }
std::string key_pem(const testing::PkeyPtr& k) { return testing::pem_private_key(k.get()); }

// Reads the bound back from the certificate itself, so that a test can set its clock exactly on
// it. The result is dereferenced unchecked: |cert| must have a readable validity.
system_clock::time_point validity_bound(const testing::X509Ptr& cert, bool after) {
  return after ? certificate_validity(cert.get())->not_after : certificate_validity(cert.get())->not_before;
}

// One installation: a fresh folder and an empty keyring for each object. Calls that share a Place
// see what earlier calls left behind, as successive runs of the program would; a new Place starts
// from nothing.
struct Place {
  WorkDir dir = std::move(make_work_dir("veskar-keys-").value());
  MemoryKeyring keyring;
  std::optional<system_clock::time_point> now;
  // Made anew for each call under test. The clock is copied into the lambda, so a later change of
  // |now| takes effect only through another place() call. The result points at |keyring|, so it
  // must not outlive this object.
  SigningKeyPlace place() {
    SigningKeyPlace p;
    p.config_dir = dir.file("config/app.veskar");
    p.keyring = &keyring;
    if (now) p.now = [t = *now] { return t; };
    return p;
  }
  // The folder here has to stay the same as config_dir above, or the tests would look at files the
  // program never touches.
  std::string file(std::string_view name) { return dir.file("config/app.veskar/" + std::string(name)); }
  bool exists(std::string_view name) { return access(file(name).c_str(), F_OK) == 0; }
  // A file that cannot be opened reads as an empty string, so comparing with the expected text
  // also catches a missing file.
  std::string read(std::string_view name) {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The mask keeps the set-id and sticky bits along with the nine permission bits, so a comparison
  // with 0600 is exact. A missing file gives 0, which fails that comparison too.
  unsigned mode(std::string_view name) {
    struct stat st {};
    return stat(file(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // The mkdir results are ignored because a second write to the same Place finds both folders
  // there already. The temporary stream closes at the end of its statement, so the data is in the
  // file before the next call reads it.
  void write(std::string_view name, std::string_view data) {
    mkdir(dir.file("config").c_str(), 0700);
    mkdir(dir.file("config/app.veskar").c_str(), 0700);
    std::ofstream(file(name), std::ios::binary) << data;
  }
};

// pem_key_as: |key| written as an encrypted PKCS#8 key, or in the older
// RSA/EC form, the way other tools export it.
std::string pem_key_as(const testing::PkeyPtr& key, bool encrypted_pkcs8) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  char password[] = "secret";
  if (encrypted_pkcs8) {
    // Six is the length of "secret" without its terminating zero. The cipher is what makes OpenSSL
    // write the "ENCRYPTED PRIVATE KEY" label; with none it would write plain PKCS#8.
    PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), password, 6, nullptr, nullptr);
  } else {
    // Without a cipher the key is written in the clear, under a label naming its type: "EC PRIVATE
    // KEY" for a P-256 key.
    PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  }
  char* data = nullptr;
  // |data| points into the BIO's own buffer, so the bytes are copied into the returned string
  // before |bio| is freed.
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

// Tells whether a secret was wiped in place. It also holds for an empty string, so a key text
// cleared to no length passes as well.
bool all_zero(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == 0; });
}

TEST(SigningKeys, ImportRefusesWhatCannotBeSignedWith) {
  KeysPki& k = keys_pki();
  // Valid from 60 days ago until one day ago. It is made with the P-256 key, so in its case
  // certificate and key match and the dates alone are left to refuse.
  testing::X509Ptr expired = testing::make_self_signed(
      k.p256.get(), CertSpec{.common_name = "Old", .not_before_seconds = -60 * 86400, .not_after_seconds = -86400});
  struct Case {
    const char* name;
    std::string chain;
    std::string key;
    std::string expected;  // prefix of the sentence
  };
  // Each row has one fault, and the other half of the pair is usable, so the sentence shows which
  // check refused. The two rows with a readable key in the wrong form expect the label to be
  // named, which tells the user what to convert.
  const Case cases[] = {
      {"no PEM block", "just text", key_pem(k.p256), "certificate chain is empty"},
      {"broken certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", key_pem(k.p256),
       "parse certificate chain: "},
      {"no key", pem(k.p256_cert), "not a key", "parse private key: "},
      {"encrypted PKCS#8 key", pem(k.p256_cert), pem_key_as(k.p256, true),
       "parse private key: the key is an encrypted PKCS#8 key (BEGIN ENCRYPTED PRIVATE KEY)"},
      {"older EC key form", pem(k.p256_cert), pem_key_as(k.p256, false),
       "parse private key: the key is an EC key in the older format (BEGIN EC PRIVATE KEY), not PKCS#8"},
      {"key of another certificate", pem(k.p256_cert), key_pem(k.p384), kKeyMismatchSentence},
      {"RSA-1024", pem(k.rsa1024_cert), key_pem(k.rsa1024), ""},
      {"expired", pem(expired), key_pem(k.p256), "certificate validity window ("},
  };
  for (const Case& c : cases) {
    Place p;
    // The import wipes the text it is given, so it gets a copy and the table stays intact.
    std::string key = c.key;
    auto imported = import_signing_certificate(p.place(), c.chain, key);
    ASSERT_FALSE(imported.ok()) << c.name;
    // rfind with position 0 can match only at the start, so a result of 0 means the sentence
    // begins with the expected text.
    EXPECT_EQ(imported.error().rfind(c.expected, 0), 0u) << c.name << ": " << imported.error();
    // The wipe is owed on each refusal, even when the chain fails first: "just text" is refused
    // for its certificates, and the key passed with it must still be zeroed.
    EXPECT_TRUE(all_zero(key)) << c.name;
    // A refused import leaves neither half behind. A chain file without its key, or the reverse,
    // would be a half identity for the next load.
    EXPECT_FALSE(p.exists(kCertChainFile)) << c.name;
    EXPECT_FALSE(p.keyring.get(kPades, "default").has_value()) << c.name;
    // For this key the end of the sentence is what is fixed, so the tail is compared instead of
    // the start.
    if (std::string_view(c.name) == "RSA-1024") {
      const std::string end = "refusing to sign with it";
      EXPECT_EQ(imported.error().substr(imported.error().size() - end.size()), end) << imported.error();
    }
    if (std::string_view(c.name) == "expired") {
      // The whole sentence is rebuilt from the certificate's own bounds, which shows that both
      // dates are printed, and in this order.
      const std::string shown = "certificate validity window (" + utc_time_text(validity_bound(expired, false)) +
                                " to " + utc_time_text(validity_bound(expired, true)) +
                                ") does not include now \u2014 refusing to import an expired or not-yet-valid "
                                "certificate";
      EXPECT_EQ(imported.error(), shown);
      // The expected text uses the same utc_time_text as the program, so a lost time zone would go
      // unnoticed on both sides; this line checks it separately.
      EXPECT_NE(shown.find(" UTC to "), std::string::npos);
    }
  }
}

TEST(SigningKeys, ImportAcceptsBothValidityBoundsAndAnswersTheLeaf) {
  KeysPki& k = keys_pki();
  // Both ends of the validity are inclusive: the clock is set exactly on not_before in the first
  // round and on not_after in the second.
  for (bool after : {false, true}) {
    Place p;
    p.now = validity_bound(k.p384_cert, after);
    std::string key = key_pem(k.p384);
    const std::string chain = pem(k.p384_cert) + pem(k.p256_cert);  // an unrelated second one is kept unexamined
    auto imported = import_signing_certificate(p.place(), chain, key);
    ASSERT_TRUE(imported.ok()) << imported.error();
    // The answer describes the first certificate of the chain. The second is "Alice Signer" with a
    // P-256 key that does not match the imported one, and it causes neither a refusal nor a
    // warning.
    EXPECT_EQ(imported_certificate_json(*imported).dump(),
              R"j({"subject_common_name":"P384 Signer","key_algorithm":"Ecdsa(Secp384r1)","warnings":[]})j");
    EXPECT_TRUE(all_zero(key));
    EXPECT_EQ(p.keyring.get(kPades, "default"), key_pem(k.p384));
    // The certificates as decoded, written afresh, readable by this user only.
    EXPECT_EQ(p.read(kCertChainFile), chain);
    EXPECT_EQ(p.mode(kCertChainFile), 0600u);
  }
  Place p;
  // Certificate times are whole seconds. With a bound of 12:00:00 the clock here says
  // 12:00:00.001, which a comparison cut to seconds would still accept.
  p.now = validity_bound(k.p384_cert, true) + milliseconds(1);
  std::string key = key_pem(k.p384);
  EXPECT_FALSE(import_signing_certificate(p.place(), pem(k.p384_cert), key).ok()) << "a millisecond late";
}

// The form most tools export: certificates and key in one text, pasted into
// the certificate area. The key never reaches the file, and the answer says so.
TEST(SigningKeys, AKeyAmongTheCertificatesIsNeverStored) {
  KeysPki& k = keys_pki();
  // The same key in three forms: plain PKCS#8, encrypted PKCS#8 and the older EC form. As the
  // separate key argument, the last two would be refused; inside the certificate text they are
  // merely left out.
  for (const std::string& key_block : {key_pem(k.p256), pem_key_as(k.p256, true), pem_key_as(k.p256, false)}) {
    Place p;
    std::string key = key_pem(k.p256);
    // The key stands between two certificates, so the import has to drop a block from the middle
    // and go on to keep the one after it.
    const std::string bundle = pem(k.p256_cert) + key_block + pem(k.p384_cert);
    auto imported = import_signing_certificate(p.place(), bundle, key);
    ASSERT_TRUE(imported.ok()) << imported.error();
    EXPECT_EQ(p.read(kCertChainFile), pem(k.p256_cert) + pem(k.p384_cert));
    EXPECT_EQ(p.mode(kCertChainFile), 0600u);
    ASSERT_EQ(imported->warnings.size(), 1u);
    EXPECT_EQ(imported->warnings[0].rfind("The certificate text also held a private key (", 0), 0u)
        << imported->warnings[0];
    // "PRIVATE KEY)" ends the quoted label in all three forms, such as "ENCRYPTED PRIVATE KEY)",
    // so one search serves every round.
    EXPECT_NE(imported->warnings[0].find("PRIVATE KEY); it was left out"), std::string::npos) << imported->warnings[0];
  }
  // A chain file of an earlier version, the pasted text as it was and open to
  // others, is rewritten clean when the identity is next loaded.
  Place p;
  p.write(kCertChainFile, pem(k.p256_cert) + key_pem(k.p256));
  // chmod sets the mode exactly, whatever the umask made of the new file, so the 0600 found after
  // loading must come from the rewrite.
  chmod(p.file(kCertChainFile).c_str(), 0644);
  // The key has to be in the keyring as well, since the copy in the chain file is not a place the
  // identity is loaded from.
  p.keyring.put(kPades, "default", key_pem(k.p256));
  auto identity = load_signing_identity(p.place());
  ASSERT_TRUE(identity.ok()) << identity.error();
  EXPECT_EQ(identity->chain.size(), 1u);
  // Loading therefore writes to the folder: it replaces the text and narrows the mode in one go.
  EXPECT_EQ(p.read(kCertChainFile), pem(k.p256_cert));
  EXPECT_EQ(p.mode(kCertChainFile), 0600u);
}

TEST(SigningKeys, WithoutAKeyringThatKeepsTheKeyNothingIsImported) {
  KeysPki& k = keys_pki();
  Place p;
  std::string first = key_pem(k.p256);
  ASSERT_TRUE(import_signing_certificate(p.place(), pem(k.p256_cert), first).ok());
  // Set after the first import, so that one is stored and only the second meets a keyring that
  // does not hold on to what it is given.
  p.keyring.keeps = MemoryKeyring::Keeps::Nothing;
  std::string second = key_pem(k.ed);
  auto refused = import_signing_certificate(p.place(), pem(k.ed_cert), second);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kNoDurableKeystoreSentence);
  EXPECT_TRUE(all_zero(second));
  // The earlier identity is untouched.
  auto identity = load_signing_identity(p.place());
  ASSERT_TRUE(identity.ok()) << identity.error();
  // The algorithm tells the two identities apart: P-256 is the first, Ed25519 the refused one.
  // Together with the certificate comparison below it shows that neither half was replaced.
  EXPECT_EQ(identity->key_algorithm, CertificateKeyAlgorithm::EcdsaP256);
  EXPECT_EQ(X509_cmp(identity->chain.front().get(), k.p256_cert.get()), 0);
}

TEST(SigningKeys, LoadingTheIdentity) {
  KeysPki& k = keys_pki();
  // What the folder and the keyring hold before the load, and how the keyring answers a read. The
  // defaults are a complete identity.
  struct Case {
    const char* name;
    bool chain = true;
    bool keyring_item = true;
    std::optional<KeyringError> read_error;
    std::optional<std::string> older_file;
    std::string expected;  // empty: loads
  };
  // The older key file is tried both when the keyring has no item and when it refuses the read, as
  // in the row with Locked. Without that file the reasons stay apart: nothing stored gives the
  // no-certificate sentence, a refusal the denial message, and another failure a sentence saying
  // that the certificate is still there.
  const Case cases[] = {
      {"imported", true, true, std::nullopt, std::nullopt, ""},
      {"no chain file", false, true, std::nullopt, std::nullopt, kNoCertificateSentence},
      {"no key anywhere", true, false, std::nullopt, std::nullopt, kNoCertificateSentence},
      {"older key file", true, false, std::nullopt, key_pem(k.p256), ""},
      {"keyring denies", true, true, KeyringError{KeyringAnswer::Dismissed, "dismissed"}, std::nullopt,
       pades_key_denied_message()},
      {"keyring denies, older file serves", true, true, KeyringError{KeyringAnswer::Locked, "locked"}, key_pem(k.p256),
       ""},
      {"keyring fails", true, true, KeyringError{KeyringAnswer::Failed, "boom"}, std::nullopt,
       "read signing certificate key from the keyring: boom \u2014 a certificate IS imported, but its private key "
       "could not be retrieved; try again, or re-import the certificate if this persists"},
  };
  for (const Case& c : cases) {
    Place p;
    if (c.chain) p.write(kCertChainFile, pem(k.p256_cert));
    if (c.keyring_item) p.keyring.put(kPades, "default", key_pem(k.p256));
    if (c.older_file) p.write(kOlderSigningKeyFile, *c.older_file);
    // Set only after the item was put, so a row can have a key in the keyring that is present but
    // cannot be read.
    p.keyring.read_error = c.read_error;
    auto identity = load_signing_identity(p.place());
    if (c.expected.empty()) {
      ASSERT_TRUE(identity.ok()) << c.name << ": " << identity.error();
      EXPECT_EQ(identity->chain.size(), 1u);
      EXPECT_EQ(identity->key_algorithm, CertificateKeyAlgorithm::EcdsaP256);
    } else {
      ASSERT_FALSE(identity.ok()) << c.name;
      EXPECT_EQ(identity.error(), c.expected) << c.name;
    }
  }
  // The table compares with the function's own result, so the wording, with the marker at its
  // start, is fixed here in full.
  EXPECT_EQ(pades_key_denied_message(),
            "VESKAR_KEYSTORE_ACCESS_DENIED: Veskar could not read your signing certificate's private key because "
            "access to your keyring was denied. The document was NOT digitally signed. Allow access (or unlock the "
            "keyring) next time the system asks, then try again.");
}

// An identity imported in one run is what the next run offers to sign with,
// until it is removed; removing it leaves nothing a later run could use.
TEST(SigningKeys, TheImportedIdentityIsRememberedUntilRemoved) {
  KeysPki& k = keys_pki();
  Place p;
  // The answer has two layers: a failed result is an error, while a good result holding no value
  // means that no identity is stored.
  auto none = remembered_signing_identity(p.place());
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  std::string key = key_pem(k.p256);
  ASSERT_TRUE(import_signing_certificate(p.place(), pem(k.p256_cert), key).ok());
  auto remembered = remembered_signing_identity(p.place());
  ASSERT_TRUE(remembered.ok()) << remembered.error();
  ASSERT_TRUE(remembered->has_value());
  EXPECT_EQ(imported_certificate_json(**remembered).dump(),
            R"j({"subject_common_name":"Alice Signer","key_algorithm":"Ecdsa(Secp256r1)","warnings":[]})j");

  // Past its validity the identity is still the one kept, said to be expired.
  p.now = validity_bound(k.p256_cert, true) + seconds(1);
  auto expired = remembered_signing_identity(p.place());
  ASSERT_TRUE(expired.ok() && expired->has_value());
  ASSERT_EQ((*expired)->warnings.size(), 1u);
  EXPECT_TRUE((*expired)->warnings[0].starts_with("The certificate expired on ")) << (*expired)->warnings[0];
  // Back to the default clock, so the expiry plays no part in the steps that follow.
  p.now.reset();

  // A keyring that denies the key: the error signing would meet, not "none".
  p.keyring.read_error = KeyringError{KeyringAnswer::Dismissed, "dismissed"};
  auto denied = remembered_signing_identity(p.place());
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), pades_key_denied_message());
  p.keyring.read_error.reset();

  // A keyring that cannot be reached keeps the identity whole.
  p.keyring.open_error = KeyringError{KeyringAnswer::NoService, "gone"};
  // The keyring has to be dealt with before the files. If the chain file went first and the
  // keyring then failed, the key would stay behind with nothing left to show for it.
  EXPECT_FALSE(remove_signing_identity(p.place()).ok());
  EXPECT_TRUE(p.exists(kCertChainFile));
  p.keyring.open_error.reset();

  // With a copy of the key in the older file too, removal has to clear both places; otherwise a
  // later load could fall back to the file.
  p.write(kOlderSigningKeyFile, key_pem(k.p256));
  ASSERT_TRUE(remove_signing_identity(p.place()).ok());
  EXPECT_FALSE(p.keyring.get(kPades, "default").has_value());
  EXPECT_FALSE(p.exists(kCertChainFile));
  EXPECT_FALSE(p.exists(kOlderSigningKeyFile));
  auto gone = remembered_signing_identity(p.place());
  ASSERT_TRUE(gone.ok()) << gone.error();
  EXPECT_FALSE(gone->has_value());
  EXPECT_TRUE(remove_signing_identity(p.place()).ok()) << "removing nothing is no failure";
}

TEST(SigningKeys, OlderKeyFilesAreReadOnlyWhenPlainAndSmall) {
  KeysPki& k = keys_pki();
  Place p;
  p.write(kCertChainFile, pem(k.p256_cert));
  // The link's target is a valid key matching the chain, and the keyring is empty. Following the
  // link would make the load succeed, so the refusal can come only from the link.
  p.write("elsewhere.pem", key_pem(k.p256));
  ASSERT_EQ(symlink(p.file("elsewhere.pem").c_str(), p.file(kOlderSigningKeyFile).c_str()), 0);
  auto linked = load_signing_identity(p.place());
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), kNoCertificateSentence) << "a link is not followed";
  // Removes the link and not its target. Without this the next write would go through the link
  // into elsewhere.pem.
  unlink(p.file(kOlderSigningKeyFile).c_str());
  // A good key followed by newlines, so the file exceeds the limit by the length of the key.
  // Reading just the first part would find a usable key; the size has to rule the file out as a
  // whole.
  p.write(kOlderSigningKeyFile, key_pem(k.p256) + std::string(kOlderSigningKeyFileLimit, '\n'));
  auto oversized = load_signing_identity(p.place());
  ASSERT_FALSE(oversized.ok());
  EXPECT_EQ(oversized.error(), kNoCertificateSentence) << "a file over 1 MiB is not read";
}

TEST(SigningKeys, SealKeyIsCreatedOnceAndKeptOnlyInTheKeyring) {
  Place p;
  auto first = load_or_create_signing_key(p.place());
  ASSERT_TRUE(first.ok()) << first.error();
  const auto stored = p.keyring.get(kSealService, "default");
  ASSERT_TRUE(stored.has_value());
  // A 32-byte seed written in hex takes 64 characters.
  EXPECT_EQ(stored->size(), 64u);
  auto second = load_or_create_signing_key(p.place());
  ASSERT_TRUE(second.ok());
  // A key made afresh would have another public key, so equality shows that the second call read
  // the stored one.
  EXPECT_EQ(second->public_key(), first->public_key());
  EXPECT_FALSE(p.exists(kOlderSealKeyFile));
}

TEST(SigningKeys, SealKeySources) {
  std::array<uint8_t, 32> seed{};
  // A fixed seed, so the public key that an adopted older file must lead to can be worked out in
  // advance.
  seed.fill(0x5a);
  const std::string seed_bytes(seed.begin(), seed.end());
  struct Case {
    const char* name;
    std::optional<std::string> keyring_value;
    std::optional<std::string> older_file;
    MemoryKeyring::Keeps keeps = MemoryKeyring::Keeps::Exactly;
    bool expect_seed_key;   // the older file's seed is the key
    bool expect_file_left;  // the older file is still there
    std::string expected_error;
  };
  // An older file counts only at exactly 32 bytes. It is removed once the keyring holds its seed,
  // and kept while it is the only copy. At 31 or 33 bytes it is deleted and a new key made, so the
  // longer one is not cut down to its first 32 bytes.
  const Case cases[] = {
      {"unreadable keyring value, no file: a new key", std::string("not hex"), std::nullopt,
       MemoryKeyring::Keeps::Exactly, false, false, ""},
      {"32-byte older file moves into the keyring", std::nullopt, seed_bytes, MemoryKeyring::Keeps::Exactly, true,
       false, ""},
      {"32-byte older file stays when the keyring does not keep it", std::nullopt, seed_bytes,
       MemoryKeyring::Keeps::Nothing, true, true, ""},
      {"31-byte older file is deleted, a new key made", std::nullopt, seed_bytes.substr(1),
       MemoryKeyring::Keeps::Exactly, false, false, ""},
      {"33-byte older file is deleted, a new key made", std::nullopt, seed_bytes + "x", MemoryKeyring::Keeps::Exactly,
       false, false, ""},
      {"a keyring that never keeps: refused, no file", std::nullopt, std::nullopt, MemoryKeyring::Keeps::Nothing, false,
       false, kSealKeyNotKeptSentence},
  };
  const auto seed_key = Ed25519SigningKey::from_seed(seed);
  for (const Case& c : cases) {
    Place p;
    if (c.keyring_value) p.keyring.put(kSealService, "default", *c.keyring_value);
    if (c.older_file) p.write(kOlderSealKeyFile, *c.older_file);
    p.keyring.keeps = c.keeps;
    auto key = load_or_create_signing_key(p.place());
    if (!c.expected_error.empty()) {
      ASSERT_FALSE(key.ok()) << c.name;
      EXPECT_EQ(key.error(), c.expected_error) << c.name;
      // A refusal must not fall back to writing the key into the folder.
      EXPECT_FALSE(p.exists(kOlderSealKeyFile)) << c.name;
      continue;
    }
    ASSERT_TRUE(key.ok()) << c.name << ": " << key.error();
    // Compared with the flag in both directions: rows that expect a new key also prove that the
    // seed was not used.
    EXPECT_EQ(key->public_key() == seed_key.public_key(), c.expect_seed_key) << c.name;
    EXPECT_EQ(p.exists(kOlderSealKeyFile), c.expect_file_left) << c.name;
    // Only a keyring that keeps its items can answer the second call. With the older file gone by
    // then, the same public key must have come from the keyring.
    if (c.keeps == MemoryKeyring::Keeps::Exactly) {
      auto again = load_or_create_signing_key(p.place());
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(again->public_key(), key->public_key()) << c.name << ": the keyring now holds it";
    }
  }
}

// A denied read is an error and must not lead to a new key, unlike the unreadable value in the
// table above: the stored key may still be good once access is given.
TEST(SigningKeys, SealKeyDenialIsTheMarkerSentence) {
  Place p;
  p.keyring.read_error = KeyringError{KeyringAnswer::AccessDenied, "no"};
  auto key = load_or_create_signing_key(p.place());
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error(),
            "VESKAR_KEYSTORE_ACCESS_DENIED: Veskar could not read its signing key because access to your keyring was "
            "denied. The redacted document was NOT sealed. Allow access (or unlock the keyring) next time the system "
            "asks, then try again.");
}

// The command decodes |input| as an object (other keys ignored) or an array
// of two texts; its refusals name the argument.
TEST(SigningKeys, ImportCommandArguments) {
  CommandRouter router;
  MemoryKeyring keyring;
  ApprovedWritePaths write_paths;
  add_signing_commands(router, keyring, write_paths);
  // Returns the refusal's sentence, or an empty text when the command succeeds. The callback
  // writes to a local variable, so the answer has to arrive before dispatch returns.
  auto invoke = [&](const Json& input) {
    CommandArgs args;
    args.object = Json::object();
    args.object["input"] = input;
    std::string answer;
    EXPECT_TRUE(router.dispatch("import_signing_certificate", args, [&](CommandAnswer a) {
      if (auto* e = std::get_if<CommandError>(&a)) answer = "error: " + e->sentence;
    }));
    return answer;
  };
  const std::string missing = invoke(Json{{"certificateChainPem", "x"}, {"other", 1}});
  EXPECT_EQ(missing,
            "error: invalid args `input` for command `import_signing_certificate`: missing field `privateKeyPkcs8Pem`");
  // One text where two are needed. Only the start is compared, which fixes the argument and
  // command names and leaves the decoder's own wording open.
  EXPECT_EQ(
      invoke(Json::array({"x"})).rfind("error: invalid args `input` for command `import_signing_certificate`: ", 0),
      0u);
  EXPECT_EQ(invoke(Json{{"certificateChainPem", "x"}, {"privateKeyPkcs8Pem", 5}})
                .rfind("error: invalid args `input` for command `import_signing_certificate`: ", 0),
            0u);
  // Decoded in both forms: the import itself answers (no chain in "x").
  EXPECT_EQ(invoke(Json{{"certificateChainPem", "x"}, {"privateKeyPkcs8Pem", "y"}, {"extra", true}}),
            "error: certificate chain is empty");
  EXPECT_EQ(invoke(Json::array({"x", "y"})), "error: certificate chain is empty");

  // sign_pdf: its arguments, then the approval before anything else.
  auto sign = [&](Json object) {
    CommandArgs args;
    args.object = std::move(object);
    std::string answer;
    EXPECT_TRUE(router.dispatch("sign_pdf", args, [&](CommandAnswer a) {
      if (auto* e = std::get_if<CommandError>(&a)) answer = e->sentence;
    }));
    return answer;
  };
  // One byte is no PDF, yet the complaint is about the missing outputPath: the arguments are
  // decoded before the document is looked at.
  EXPECT_EQ(sign(Json::parse(R"({"pdf":[37],"timestampUrl":null})"))
                .rfind("invalid args `outputPath` for command `sign_pdf`", 0),
            0u);
  // Nothing was added to |write_paths|, so no path is approved. The refusal comes although no
  // certificate was imported and the document is unusable, which shows that the approval is
  // checked before both.
  EXPECT_EQ(sign(Json::parse(R"({"pdf":[37],"outputPath":"/tmp/not-chosen.pdf","timestampUrl":null})")),
            "write refused: this path was not approved via an OS save dialog in this session");
}

}  // namespace
}  // namespace veskar
