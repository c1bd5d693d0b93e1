#include "signed_fixtures.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>

#include "run_tool.hpp"
#include "test_pki.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/writer.hpp"
#include "veskar/sign/placeholder.hpp"

namespace veskar::testing {
namespace {

constexpr size_t kReserved = 8192;

void write_file(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

CmsMaker openssl_cms_signer(std::vector<Signer> signers, std::string digest) {
  return [signers, digest](std::string_view content) -> std::string {
    auto dir = make_work_dir("veskar-sigtest-");
    if (!dir) {
      ADD_FAILURE() << dir.error();
      return {};
    }
    write_file(dir->file("content"), content);
    std::vector<std::string> argv{"openssl", "cms", "-sign", "-binary", "-in", dir->file("content"), "-outform",
                                  "DER", "-out", dir->file("cms.der"), "-md", digest};
    for (size_t i = 0; i < signers.size(); ++i) {
      const std::string cert = dir->file("cert" + std::to_string(i) + ".pem");
      const std::string key = dir->file("key" + std::to_string(i) + ".pem");
      write_file(cert, pem_certificate(signers[i].cert));
      write_file(key, pem_private_key(signers[i].key));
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

CmsMaker evp_p384_form(Signer signer) {
  return [signer](std::string_view content) -> std::string {
    BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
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
      std::sort(attrs.begin(), attrs.end());
      std::string body;
      for (const auto& a : attrs) body += a;
      std::string set = "\x31";
      set += body.size() < 128 ? std::string(1, char(body.size())) : std::string{char(0x81), char(body.size())};
      set += body;
      EVP_MD_CTX* md = EVP_MD_CTX_new();
      size_t sig_len = 0;
      EVP_DigestSignInit(md, nullptr, EVP_sha384(), nullptr, signer.key);
      EVP_DigestSign(md, nullptr, &sig_len, reinterpret_cast<const unsigned char*>(set.data()), set.size());
      std::vector<unsigned char> sig(sig_len);
      EVP_DigestSign(md, sig.data(), &sig_len, reinterpret_cast<const unsigned char*>(set.data()), set.size());
      EVP_MD_CTX_free(md);
      ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), sig.data(), static_cast<int>(sig_len));
      X509_ALGOR* sig_alg = nullptr;
      CMS_SignerInfo_get0_algs(si, nullptr, nullptr, nullptr, &sig_alg);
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

CmsMaker with_timestamp(CmsMaker inner, Signer tsa, bool break_token_signature) {
  return [inner, tsa, break_token_signature](std::string_view content) -> std::string {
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
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    write_file(dir->file("value"), std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                                    static_cast<size_t>(ASN1_STRING_length(value))));
    write_file(dir->file("tsa.pem"), pem_certificate(tsa.cert));
    write_file(dir->file("tsa.key"), pem_private_key(tsa.key));
    write_file(dir->file("serial"), "01\n");
    write_file(dir->file("ts.cnf"), "[tsa]\ndefault_tsa = tsa1\n[tsa1]\nserial = " + dir->file("serial") +
                                        "\nsigner_digest = sha256\ndefault_policy = 1.3.6.1.4.1.99999.1\ndigests = sha256\n"
                                        "ess_cert_id_alg = sha256\n");
    auto query = run_tool({"openssl", "ts", "-query", "-data", dir->file("value"), "-sha256", "-cert", "-out",
                           dir->file("req.tsq")});
    auto reply = run_tool({"openssl", "ts", "-reply", "-queryfile", dir->file("req.tsq"), "-signer",
                           dir->file("tsa.pem"), "-inkey", dir->file("tsa.key"), "-config", dir->file("ts.cnf"),
                           "-token_out", "-out", dir->file("token.der")});
    if (!query.ok() || query->exit_code != 0 || !reply.ok() || reply->exit_code != 0) {
      ADD_FAILURE() << "openssl ts: " << (reply.ok() ? reply->err : reply.error());
      CMS_ContentInfo_free(cms);
      return der;
    }
    std::string token = read_file(dir->file("token.der"));
    if (break_token_signature && !token.empty()) token.back() = static_cast<char>(token.back() ^ 0x01);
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
  auto loc = locate_signature_placeholder(out.bytes, *number, kReserved);
  if (!loc || !write_byte_range(out.bytes, *loc)) {
    ADD_FAILURE() << "locate";
    return out;
  }
  out.contents_start = loc->contents_start;
  out.contents_len = loc->contents_len;
  auto [before, after] = signed_byte_slices(out.bytes, loc->contents_start, loc->contents_len);
  const std::string cms = make_cms(std::string(before) + std::string(after));
  const auto* der = reinterpret_cast<const uint8_t*>(cms.data());
  if (!write_signature_contents(out.bytes, loc->contents_start, loc->contents_len,
                                std::span<const uint8_t>(der, cms.size()))) {
    ADD_FAILURE() << "contents";
  }
  return out;
}

std::string append_update(std::string_view pdf, const std::vector<std::pair<uint32_t, std::string>>& objects) {
  auto doc = Document::load(pdf);
  EXPECT_TRUE(doc.ok());
  const size_t sx = pdf.rfind("startxref");
  const std::string prev(pdf.substr(sx + 10, pdf.find('\n', sx + 10) - (sx + 10)));
  uint32_t size = doc->max_object_number() + 1;
  std::string out(pdf);
  std::string rows = "xref\n0 1\n0000000000 65535 f \n";
  for (const auto& [number, body] : objects) {
    char row[32];
    std::snprintf(row, sizeof row, "%u 1\n%010zu 00000 n \n", number, out.size());
    rows += row;
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    size = std::max(size, number + 1);
  }
  const size_t xref_at = out.size();
  const Object* root = doc->trailer().get("Root");
  out += rows + "trailer\n<< /Size " + std::to_string(size) + " /Root " + object_id_text(*root->as_reference()) +
         " /Prev " + prev + " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

void set_byte_range(SignedPdf& pdf, const int64_t (&range)[4]) {
  const size_t sig = pdf.bytes.find(std::to_string(pdf.object_number) + " 0 obj");
  size_t p = pdf.bytes.find("/ByteRange [", sig) + 12;
  for (int64_t v : range) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(v));
    pdf.bytes.replace(p, 10, digits);
    p += 11;
  }
}

}  // namespace veskar::testing
