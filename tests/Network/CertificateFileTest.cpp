#include "VerdoDriverCore/Network/CertificateFile.h"
#include "tests/Support/FailureOf.h"
#include "tests/Support/TempDir.h"

#include <memory>

#include <gmock/gmock.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace verdo {
namespace {

using namespace test;

/// A self-signed certificate, as PEM text.
std::string makeCertificate(int serial) {
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  const std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_sign(certificate.get(), key.get(), EVP_sha256());
  const std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(memory.get(), certificate.get());
  char* text = nullptr;
  const auto size = BIO_get_mem_data(memory.get(), &text);
  return {text, static_cast<std::size_t>(size)};
}

std::string withLineEnds(const std::string& text, const std::string& lineEnd) {
  std::string out;
  for (const char c : text) out += c == '\n' ? lineEnd : std::string(1, c);
  return out;
}

TEST(CertificateFile, TakesEveryValidCertificateAndNothingElse) {
  const TempDir directory;
  const std::string one = makeCertificate(1), two = makeCertificate(2);
  const std::string begin = "-----BEGIN CERTIFICATE-----\n", end = "-----END CERTIFICATE-----\n";
  const std::string key = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  const std::string broken =
      begin + "!!!! no base64\n" + end + begin + "AAAA\n" + end + begin + end;
  const std::pair<std::string, std::string> cases[] = {
      {one, one},
      {one + two, one + two},
      {withLineEnds(one, "\r\n"), one},
      {withLineEnds(one, "\n\n"), one},
      {one.substr(0, one.size() - 1), one},
      {"Comment\n" + key + broken + two + "tail", two},
      {begin + "AAAA\n" + one, one}};
  for (const auto& [text, certificates] : cases) {
    EXPECT_EQ(loadCertificates(directory.write("ca.pem", text)), certificates) << text;
  }
  for (const std::string& text :
       {std::string(), key, broken, begin + "AAAA", one.substr(0, one.size() - end.size())}) {
    const auto path = directory.write("ca.pem", text);
    EXPECT_EQ(failureOf([&] { loadCertificates(path); }), "SSLError: no certificate in " + path);
  }
}

TEST(CertificateFile, SaysWhyItCannotBeRead) {
  const TempDir directory;
  EXPECT_EQ(failureOf([&] { loadCertificates("/no/such"); }),
            "OSError: [Errno 2] No such file or directory: '/no/such'");
  EXPECT_EQ(failureOf([&] { loadCertificates(directory.path()); }),
            "OSError: [Errno 21] Is a directory: '" + directory.path() + "'");
}

}  // namespace
}  // namespace verdo
