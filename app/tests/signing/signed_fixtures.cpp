/*
 * Builds signed PDFs and CMS signatures as test input, using the openssl, certutil, pk12util,
 * pdfsig and qpdf tools alongside libcrypto calls. The signing styles are closures that take the
 * covered bytes and return an encoded CMS, so a PDF builder can accept any of them and one closure
 * can wrap another to add a timestamp. Both PDF builders keep the same order: reserve space, fix
 * the byte range, hash what lies outside the reserved space, then fill in the signature. Other
 * helpers append an incremental update or rewrite the byte range of a finished file. Failures in
 * the signing helpers are recorded as non-fatal test failures, and the caller still gets an empty
 * or partial result.
 */
#include "signed_fixtures.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "run_tool.hpp"
#include "test_pki.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/writer.hpp"
#include "veskar/sign/placeholder.hpp"

namespace veskar::testing {
namespace {

// Space for the CMS in bytes. It is stored as hex, so the placeholder holds twice as many digits,
// 16384.
constexpr size_t kReserved = 8192;

// Binary mode matters here and in read_file: newline translation would change signed bytes and DER
// data.
void write_file(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The closure holds its own copies of the arguments, so it can be called repeatedly and after this
// function returns. Each call works in a fresh directory.
CmsMaker openssl_cms_signer(std::vector<Signer> signers, std::string digest, bool stream) {
  return [signers, digest, stream](std::string_view content) -> std::string {
    auto dir = make_work_dir("veskar-sigtest-");
    if (!dir) {
      ADD_FAILURE() << dir.error();
      return {};
    }
    write_file(dir->file("content"), content);
    // The content is signed detached, which is the default of "openssl cms -sign", and -binary
    // stops the tool from converting line ends to CRLF before hashing.
    std::vector<std::string> argv{"openssl",  "cms",
                                  "-sign",    "-binary",
                                  "-in",      dir->file("content"),
                                  "-outform", "DER",
                                  "-out",     dir->file("cms.der"),
                                  "-md",      digest};
    // Streaming makes openssl write indefinite-length BER instead of definite-length DER, even
    // though -outform still says DER.
    if (stream) argv.push_back("-stream");
    for (size_t i = 0; i < signers.size(); ++i) {
      const std::string cert = dir->file("cert" + std::to_string(i) + ".pem");
      const std::string key = dir->file("key" + std::to_string(i) + ".pem");
      write_file(cert, pem_certificate(signers[i].cert));
      write_file(key, pem_private_key(signers[i].key));
      // Each -inkey belongs to the -signer just before it, so the pairs must stay adjacent when
      // there are several signers.
      argv.insert(argv.end(), {"-signer", cert, "-inkey", key});
    }
    auto run = run_tool(argv);
    if (!run.ok() || run->exit_code != 0) {
      ADD_FAILURE() << (run.ok() ? describe_run("openssl", *run) : run.error());
      return {};
    }
    return read_file(dir->file("cms.der"));
  };
}

// Here pdfsig does the whole job, placeholder included, so no CmsMaker is involved.
std::string pdfsig_signed(std::string_view unsigned_pdf, Signer signer) {
  auto dir = make_work_dir("veskar-pdfsig-");
  if (!dir) {
    ADD_FAILURE() << dir.error();
    return {};
  }
  // The folder must exist before certutil creates a database in it.
  if (::mkdir(dir->file("nss").c_str(), 0700) != 0) {
    ADD_FAILURE() << "the NSS database folder could not be made";
    return {};
  }
  const std::string db = "sql:" + dir->file("nss");
  write_file(dir->file("cert.pem"), pem_certificate(signer.cert));
  write_file(dir->file("key.pem"), pem_private_key(signer.key));
  write_file(dir->file("in.pdf"), unsigned_pdf);
  // Each step consumes what the one before it produced: an empty database, a PKCS#12 bundle, its
  // import, then the signing. The password "pw" must match between export and import, and the
  // nickname given to -name is the one pdfsig looks up through -nick.
  const std::vector<std::vector<std::string>> steps = {
      {"certutil", "-N", "-d", db, "--empty-password"},
      {"openssl", "pkcs12", "-export", "-in", dir->file("cert.pem"), "-inkey", dir->file("key.pem"), "-out",
       dir->file("signer.p12"), "-passout", "pass:pw", "-name", "signer"},
      {"pk12util", "-i", dir->file("signer.p12"), "-d", db, "-W", "pw"},
      {"pdfsig", "-nssdir", db, "-add-signature", "-nick", "signer", dir->file("in.pdf"), dir->file("out.pdf")},
  };
  for (const auto& argv : steps) {
    auto run = run_tool(argv);
    if (!run.ok() || run->exit_code != 0) {
      ADD_FAILURE() << (run.ok() ? describe_run(argv[0], *run) : run.error());
      return {};
    }
  }
  return read_file(dir->file("out.pdf"));
}

// Yields a CMS whose content digest is SHA-256 while the signature over the signed attributes uses
// SHA-384. libcrypto first makes an ordinary SHA-256 signature, then the signature value and its
// algorithm identifier are replaced in place.
CmsMaker evp_p384_form(Signer signer) {
  return [signer](std::string_view content) -> std::string {
    BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    // CMS_PARTIAL leaves the structure open so that a signer with an explicit digest can be added;
    // CMS_final then hashes the content and fills in the signed attributes.
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_DETACHED | CMS_BINARY | CMS_PARTIAL);
    CMS_SignerInfo* si = CMS_add1_signer(cms, signer.cert, signer.key, EVP_sha256(), CMS_BINARY);
    std::string out;
    if (si != nullptr && CMS_final(cms, in, nullptr, CMS_DETACHED | CMS_BINARY) == 1) {
      // Re-sign the signed attributes with SHA-384 and name ecdsa-with-SHA384.
      std::vector<std::string> attrs;
      for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
        unsigned char* der = nullptr;
        const int len = i2d_X509_ATTRIBUTE(CMS_signed_get_attr(si, i), &der);
        attrs.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(len));
        OPENSSL_free(der);
      }
      // DER orders the members of a SET OF by their encoded bytes. std::string compares chars as
      // unsigned, which gives that same order.
      std::sort(attrs.begin(), attrs.end());
      std::string body;
      for (const auto& a : attrs) body += a;
      // Signed attributes are stored under an implicit context tag but are signed as a plain SET,
      // tag 0x31, so the encoding is rebuilt by hand.
      std::string set = "\x31";
      // Lengths below 128 take one byte; from 128 to 255 a 0x81 prefix comes first. A 200-byte
      // body therefore starts 31 81 C8.
      set += body.size() < 128 ? std::string(1, char(body.size())) : std::string{char(0x81), char(body.size())};
      set += body;
      EVP_MD_CTX* md = EVP_MD_CTX_new();
      size_t sig_len = 0;
      EVP_DigestSignInit(md, nullptr, EVP_sha384(), nullptr, signer.key);
      // The first call only reports the largest possible signature size. The second signs and
      // lowers sig_len to the real size, which can be smaller for ECDSA, so sig_len and not
      // sig.size() is used below.
      EVP_DigestSign(md, nullptr, &sig_len, reinterpret_cast<const unsigned char*>(set.data()), set.size());
      std::vector<unsigned char> sig(sig_len);
      EVP_DigestSign(md, sig.data(), &sig_len, reinterpret_cast<const unsigned char*>(set.data()), set.size());
      EVP_MD_CTX_free(md);
      ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), sig.data(), static_cast<int>(sig_len));
      X509_ALGOR* sig_alg = nullptr;
      CMS_SignerInfo_get0_algs(si, nullptr, nullptr, nullptr, &sig_alg);
      // The identifier must name the same hash as the new signature, or a verifier would check it
      // with the wrong digest. It lies outside the signed attributes, so changing it does not
      // disturb the signature.
      X509_ALGOR_set0(sig_alg, OBJ_nid2obj(NID_ecdsa_with_SHA384), V_ASN1_UNDEF, nullptr);
      unsigned char* der = nullptr;
      const int len = i2d_CMS_ContentInfo(cms, &der);
      out.assign(reinterpret_cast<char*>(der), static_cast<size_t>(len));
      OPENSSL_free(der);
    } else {
      ADD_FAILURE() << "CMS_final failed";
    }
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    return out;
  };
}

// Wraps another maker and attaches an RFC 3161 token to its first signer. When stamping fails, the
// inner CMS is returned without a token and the test is marked as failed.
CmsMaker with_timestamp(CmsMaker inner, Signer tsa, TokenFlaw flaw) {
  return [inner, tsa, flaw](std::string_view content) -> std::string {
    const std::string der = inner(content);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    CMS_SignerInfo* si = cms != nullptr ? sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0) : nullptr;
    auto dir = make_work_dir("veskar-sigtest-");
    if (si == nullptr || !dir) {
      ADD_FAILURE() << "timestamp: no signer";
      CMS_ContentInfo_free(cms);
      return der;
    }
    // A signature timestamp covers the signature value, not the document content.
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    std::string stamped(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                        static_cast<size_t>(ASN1_STRING_length(value)));
    // The token stays valid in itself but vouches for different data, so its imprint no longer
    // matches the signature.
    if (flaw == TokenFlaw::OtherImprint) stamped += "other";
    write_file(dir->file("value"), stamped);
    write_file(dir->file("tsa.pem"), pem_certificate(tsa.cert));
    write_file(dir->file("tsa.key"), pem_private_key(tsa.key));
    write_file(dir->file("serial"), "01\n");
    write_file(dir->file("ts.cnf"),
               "[tsa]\ndefault_tsa = tsa1\n[tsa1]\nserial = " + dir->file("serial") +
                   "\nsigner_digest = sha256\ndefault_policy = 1.3.6.1.4.1.99999.1\ndigests = sha256\n"
                   "ess_cert_id_alg = sha256\n");
    auto query = run_tool(
        {"openssl", "ts", "-query", "-data", dir->file("value"), "-sha256", "-cert", "-out", dir->file("req.tsq")});
    // The reply reads the request file, so it must run after the query. With -token_out it writes
    // the bare token that the attribute needs, not the whole response around it.
    auto reply = run_tool({"openssl", "ts", "-reply", "-queryfile", dir->file("req.tsq"), "-signer",
                           dir->file("tsa.pem"), "-inkey", dir->file("tsa.key"), "-config", dir->file("ts.cnf"),
                           "-token_out", "-out", dir->file("token.der")});
    if (!query.ok() || query->exit_code != 0 || !reply.ok() || reply->exit_code != 0) {
      ADD_FAILURE() << "openssl ts: " << (reply.ok() ? reply->err : reply.error());
      CMS_ContentInfo_free(cms);
      return der;
    }
    std::string token = read_file(dir->file("token.der"));
    // Flipping one bit keeps the length and leaves the surrounding DER structure alone.
    if (flaw == TokenFlaw::BrokenSignature && !token.empty()) token.back() = static_cast<char>(token.back() ^ 0x01);
    // The attribute is unsigned, so adding it after signing leaves the signer's signature intact.
    CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token.data(),
                                  static_cast<int>(token.size()));
    unsigned char* out = nullptr;
    const int len = i2d_CMS_ContentInfo(cms, &out);
    std::string result(reinterpret_cast<char*>(out), static_cast<size_t>(len));
    OPENSSL_free(out);
    CMS_ContentInfo_free(cms);
    return result;
  };
}

SignedPdf sign_pdf(std::string_view unsigned_pdf, const CmsMaker& make_cms) {
  SignedPdf out;
  auto doc = Document::load(unsigned_pdf);
  if (!doc) {
    ADD_FAILURE() << doc.error().text();
    return out;
  }
  auto number = add_signature_placeholder(*doc, 0, "D:20261214120000Z", kReserved);
  auto saved = save_document(*doc);
  if (!number || !saved) {
    ADD_FAILURE() << "placeholder";
    return out;
  }
  out.bytes = *saved;
  out.object_number = *number;
  // Offsets are only meaningful in the saved bytes, so the placeholder is located after saving.
  // The byte range is written before hashing because it is itself part of the covered data.
  auto loc = locate_signature_placeholder(out.bytes, *number, kReserved);
  if (!loc || !write_byte_range(out.bytes, *loc)) {
    ADD_FAILURE() << "locate";
    return out;
  }
  out.contents_start = loc->contents_start;
  out.contents_len = loc->contents_len;
  // The search starts at the signature object, and 12 is the length of "/ByteRange [", so the
  // result points at the first digit.
  out.byte_range_at = out.bytes.find("/ByteRange [", out.bytes.find(std::to_string(*number) + " 0 obj")) + 12;
  auto [before, after] = signed_byte_slices(out.bytes, loc->contents_start, loc->contents_len);
  const std::string cms = make_cms(std::string(before) + std::string(after));
  const auto* der = reinterpret_cast<const uint8_t*>(cms.data());
  if (!write_signature_contents(out.bytes, loc->contents_start, loc->contents_len,
                                std::span<const uint8_t>(der, cms.size()))) {
    ADD_FAILURE() << "contents";
  }
  return out;
}

// Builds a signed file with the signature field and its value as separate objects, laid out by
// qpdf. Each byte range slot starts as ten digits, so real values can later be written without
// moving any offset.
SignedPdf sign_standard_layout(const CmsMaker& make_cms) {
  SignedPdf out;
  const std::string field_range = "/ByteRange [1111111111 1111111111 1111111111 1111111111]";
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [5 0 R] >>")
      .stream(4, "", "BT /F1 12 Tf 72 720 Td (Signed text) Tj ET")
      .object(5,
              "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /F 132 /P 3 0 R "
              "/V 6 0 R >>")
      .object(6, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached " + field_range +
                     " /M (D:20261214120000Z) /Contents <" + std::string(2 * kReserved, '0') + "> >>")
      .xref_table()
      .trailer()
      .startxref();
  // Without object streams the signature dictionary stays as plain text in the file, where the
  // searches below can find it.
  auto written = qpdf_convert(pdf_bytes(pdf.str()), {"--object-streams=disable"});
  if (!written) {
    ADD_FAILURE() << written.error();
    return out;
  }
  out.bytes = *written;
  out.space_padded = true;
  out.byte_range_at = out.bytes.find("1111111111");
  const size_t open = out.bytes.find("<" + std::string(2 * kReserved, '0') + ">");
  if (out.byte_range_at == std::string::npos || open == std::string::npos) {
    ADD_FAILURE() << "qpdf did not keep the placeholder";
    return out;
  }
  out.contents_start = open + 1;
  out.contents_len = 2 * kReserved;
  const size_t close = out.contents_start + out.contents_len;
  const int64_t n = static_cast<int64_t>(out.bytes.size());
  // The gap includes both angle brackets. With the "<" at 1000, the digits start at 1001 and the
  // ">" is at 17385, so in a file of 20000 bytes the range is 0, 1000, 17386, 2614.
  const int64_t range[4] = {0, static_cast<int64_t>(open), static_cast<int64_t>(close + 1),
                            n - static_cast<int64_t>(close + 1)};
  // Needs byte_range_at and space_padded to be set already, and must precede make_cms because the
  // range is covered by the signature.
  set_byte_range(out, range);
  const std::string cms = make_cms(out.bytes.substr(0, open) + out.bytes.substr(close + 1));
  static constexpr char kHex[] = "0123456789abcdef";
  // Digits beyond the end of the CMS keep their '0' and act as padding. The cast to uint8_t keeps
  // bytes above 0x7F from giving a negative index.
  for (size_t i = 0; i < cms.size() && 2 * i < out.contents_len; ++i) {
    out.bytes[out.contents_start + 2 * i] = kHex[static_cast<uint8_t>(cms[i]) >> 4];
    out.bytes[out.contents_start + 2 * i + 1] = kHex[static_cast<uint8_t>(cms[i]) & 0x0F];
  }
  return out;
}

// Appends an incremental update: new objects, a cross-reference section and a trailer that points
// back to the previous one. The original bytes are copied unchanged, so existing signed ranges
// still hold the same data.
std::string append_update(std::string_view pdf, const std::vector<std::pair<uint32_t, std::string>>& objects,
                          std::string_view eol) {
  auto doc = Document::load(pdf);
  EXPECT_TRUE(doc.ok());
  const size_t sx = pdf.rfind("startxref");
  // Skips the nine letters of "startxref"; the number after the last one becomes /Prev.
  const size_t digits = pdf.find_first_of("0123456789", sx + 9);
  const std::string prev(pdf.substr(digits, pdf.find_first_not_of("0123456789", digits) - digits));
  const std::string nl(eol);
  // A table row is 20 bytes: its line end is two bytes wide.
  const std::string row_end = eol == "\r\n" ? "\r\n" : " " + nl;
  uint32_t size = doc->max_object_number() + 1;
  std::string out(pdf);
  std::string rows = "xref" + nl + "0 1" + nl + "0000000000 65535 f" + row_end;
  for (const auto& [number, body] : objects) {
    char row[32];
    // Each object gets its own one-entry subsection. The offset is taken before the body is
    // appended, so object 7 at offset 1234 gives "7 1", then "0000001234 00000 n".
    std::snprintf(row, sizeof row, "%u 1%s%010zu 00000 n", number, nl.c_str(), out.size());
    rows += row + row_end;
    out += std::to_string(number) + " 0 obj" + nl + body + nl + "endobj" + nl;
    // /Size must be one above the highest object number in the whole file, whether old or new.
    size = std::max(size, number + 1);
  }
  const size_t xref_at = out.size();
  const Object* root = doc->trailer().get("Root");
  out += rows + "trailer" + nl + "<< /Size " + std::to_string(size) + " /Root " +
         object_id_text(*root->as_reference()) + " /Prev " + prev + " >>" + nl + "startxref" + nl +
         std::to_string(xref_at) + nl + "%%EOF" + nl;
  return out;
}

// covered must not exceed total, since the subtraction is unsigned. For 1000 of 1200 the text
// reports 200 bytes added.
std::string uncovered_error(size_t covered, size_t total) {
  return "error: this signature covers only " + std::to_string(covered) + " of " + std::to_string(total) +
         " bytes \u2014 " + std::to_string(total - covered) +
         " bytes were added after signing and are NOT covered by it (and are not a valid Veskar seal); the document "
         "may have been modified after it was signed";
}

// Overwrites the four numbers in place, and nothing is signed again. Values must fit in ten
// characters so that the file keeps its length: 1000 becomes "0000001000", or "1000" followed by
// six spaces when space_padded is set.
void set_byte_range(SignedPdf& pdf, const int64_t (&range)[4]) {
  size_t p = pdf.byte_range_at;
  for (int64_t v : range) {
    char digits[16];
    std::snprintf(digits, sizeof digits, pdf.space_padded ? "%-10lld" : "%010lld", static_cast<long long>(v));
    pdf.bytes.replace(p, 10, digits);
    // Ten characters plus the single space between slots.
    p += 11;
  }
}

}  // namespace veskar::testing
