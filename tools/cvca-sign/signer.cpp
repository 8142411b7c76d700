/*
 * Builds, signs and checks XML-DSig enveloping documents with OpenSSL, taking the canonical texts
 * from CXml exactly as the library's reader produces them. SignDocument composes the document
 * twice: the first text yields the canonical Object, whose SHA-1 goes into DigestValue, and the
 * second yields the canonical SignedInfo, which is signed with RSA-SHA1. The final text is then
 * verified with VerifyDocument before success is reported. Keys travel as PEM strings, and OpenSSL
 * objects are held in KeyOwner, BioOwner and DigestContextOwner values. SignMain maps keygen, sign
 * and verify onto these functions, reading and writing files and collecting messages in its out
 * and err strings.
 */
#include "tools/cvca-sign/signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

#include "base/openssl.h"
#include "xml/canonical.h"
#include "xml/digest.h"
#include "xml/xml.h"

namespace cvca::sign {
namespace {

using Key = KeyOwner;

// Called right after a failing OpenSSL call, so the error it reports belongs to that call.
std::string OpenSslError() { return LatestOpenSslError("unknown OpenSSL error"); }

// Copies the memory BIO's whole contents; a size of zero or less gives an empty string.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Returns an empty key when the BIO cannot be made or the PEM text does not parse; callers test
// the result.
Key ReadPrivateKey(const std::string& pem) {
  const BioOwner bio = MemoryBio(pem);
  return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Writes the key's public half as SubjectPublicKeyInfo PEM; nullopt when the BIO or the write
// fails.
std::optional<std::string> PublicPem(EVP_PKEY* key) {
  BioOwner bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return std::nullopt;
  return BioText(bio.get());
}

// Base64 on one line.
std::string Base64(const unsigned char* bytes, std::size_t size) {
  // Sizes the buffer as four characters per started group of three bytes, plus one for the
  // terminator EVP_EncodeBlock writes. For example, a 20-byte SHA-1 digest gives 4 × 7 + 1 = 29;
  // the call returns 28, and the resize drops the terminator.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

// The reasons a load gave, on one line as the tool prints them: the reasons
// one after the other, and the lines of a reason that has several, separated
// by "; ".
std::string OneLine(const std::vector<std::string>& reasons) {
  // Each line of each reason becomes one segment. For example, {"a\nb", "c"} becomes "a; b; c":
  // the separator is added before every segment once joined is non-empty.
  std::string joined;
  for (const std::string& reason : reasons) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = reason.find('\n', start);
      if (!joined.empty()) joined += "; ";
      joined.append(reason, start, end == std::string::npos ? std::string::npos : end - start);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return joined;
}

constexpr const char* kDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";

// The signed document in the form the library's writer gives files.
std::string Compose(const std::string& payload, const std::string& digest, const std::string& signature) {
  // The payload goes in verbatim between the Object tags, and digest and signature go in as plain
  // text. SignDocument depends on every pass producing the same layout apart from these two
  // values.
  std::string text;
  text += " <Signature xmlns='";
  text += kDsigNamespace;
  text += "'>\n";
  text += "  <SignedInfo>\n";
  text += "   <CanonicalizationMethod Algorithm='http://www.w3.org/TR/2001/REC-xml-c14n-20010315' />\n";
  text += "   <SignatureMethod Algorithm='http://www.w3.org/2000/09/xmldsig#rsa-sha1' />\n";
  text += "   <Reference URI='#config'>\n";
  text += "    <DigestMethod Algorithm='http://www.w3.org/2000/09/xmldsig#sha1' />\n";
  text += "    <DigestValue>" + digest + "</DigestValue>\n";
  text += "   </Reference>\n";
  text += "  </SignedInfo>\n";
  text += "  <SignatureValue>" + signature + "</SignatureValue>\n";
  text += "  <Object Id='config'>\n";
  text += payload;
  text += "  </Object>\n";
  text += " </Signature>\n";
  return text;
}

// Reads a text as the library reads a file with verification, keeping the
// canonical texts it digested.
struct Canonical {
  // Canonical SignedInfo text captured during the load; empty when none was produced.
  std::string signedInfo;
  // Canonical Object text, the bytes the DigestValue covers; empty when none was produced.
  std::string object;
  std::string reasons;  // why the load or its check failed
};
// Loads the text in the same mode VerifyDocument uses, with canonical capture on; the reasons are
// used only to explain an empty canonical text.
Canonical Digested(const std::string& text) {
  CXml xml;
  xml.CaptureCanonicalText(true);
  xml.LoadText(text, 1);
  return Canonical{xml.CanonicalSignedInfo(), xml.CanonicalObject(), OneLine(xml.LoadErrors())};
}

}  // namespace

Outcome GenerateKey(int bits, std::string& privatePem, std::string& publicPem) {
  // Both bounds are inclusive; SignMain's default of 1024 lies inside them.
  if (bits < 512 || bits > 16384) return {false, "key size must be between 512 and 16384 bits"};
  Key key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
  if (!key) return {false, "key generation failed: " + OpenSslError()};
  BioOwner bio(BIO_new(BIO_s_mem()));
  // No cipher and no password are given, so the private key is written unencrypted.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {false, "cannot write the private key: " + OpenSslError()};
  }
  privatePem = BioText(bio.get());
  const auto pub = PublicPem(key.get());
  if (!pub) return {false, "cannot write the public key: " + OpenSslError()};
  publicPem = *pub;
  return {true, {}};
}

std::optional<std::string> PublicKeyOf(const std::string& privatePem) {
  Key key = ReadPrivateKey(privatePem);
  if (!key) return std::nullopt;
  return PublicPem(key.get());
}

// RSA PKCS #1 v1.5 with SHA-1 over a canonical text, as Base64.
static Outcome SignCanonical(EVP_PKEY* key, const std::string& canonical, std::string& base64) {
  // Two-call pattern: the first EVP_DigestSign, with a null output, reports the maximum signature
  // length; the second signs; the resize then keeps the length actually written.
  const DigestContextOwner context(EVP_MD_CTX_new());
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key) != 1) {
    return {false, "cannot start signing: " + OpenSslError()};
  }
  std::size_t signatureSize = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(canonical.data());
  if (EVP_DigestSign(context.get(), nullptr, &signatureSize, bytes, canonical.size()) != 1) {
    return {false, "signing failed: " + OpenSslError()};
  }
  std::string signature(signatureSize, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &signatureSize, bytes,
                     canonical.size()) != 1) {
    return {false, "signing failed: " + OpenSslError()};
  }
  signature.resize(signatureSize);
  base64 = Base64(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
  return {true, {}};
}

// The SignedInfo is canonicalised and signed as it stands, so DigestValue is not recomputed. Only
// the text between the first SignatureValue tags is replaced.
Outcome ResignSignedInfo(const std::string& privatePem, std::string& signedText) {
  Key key = ReadPrivateKey(privatePem);
  if (!key) return {false, "cannot read the private key: " + OpenSslError()};
  const Canonical canonical = Digested(signedText);
  if (canonical.signedInfo.empty()) return {false, "SignedInfo could not be digested: " + canonical.reasons};
  std::string value;
  const Outcome signedOk = SignCanonical(key.get(), canonical.signedInfo, value);
  if (!signedOk.ok) return signedOk;
  const std::size_t open = signedText.find("<SignatureValue>");
  const std::size_t close = signedText.find("</SignatureValue>");
  // Guards against a missing tag and against the closing tag appearing before the opening one,
  // either of which would give a bad replace range.
  if (open == std::string::npos || close == std::string::npos || close < open) return {false, "no SignatureValue"};
  const std::size_t start = open + std::strlen("<SignatureValue>");
  signedText.replace(start, close - start, value);
  return {true, {}};
}

Outcome SignDocument(const std::string& privatePem, const std::string& documentText, std::string& signedText) {
  Key key = ReadPrivateKey(privatePem);
  if (!key) return {false, "cannot read the private key: " + OpenSslError()};
  // The document declares RSA-SHA1 as its signature method, so any other key type is refused.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return {false, "the private key is not an RSA key"};

  // The configuration document, as the library reads it, written two
  // levels deeper to sit inside Signature/Object.
  std::string payload;
  {
    CXml document;
    if (document.LoadText(documentText, 0) != 1) return {false, "the document is not well-formed XML"};
    // An empty result means the loaded document had no element to wrap.
    payload = document.Text(2);
    if (payload.empty()) return {false, "the document has no element"};
  }

  // 28 is the Base64 length of a 20-byte SHA-1 digest. The first pass only takes the canonical
  // Object from this text, and neither the digest nor "AAAA" lies inside the Object.
  const std::string placeholderDigest(28, 'A');
  const Canonical first = Digested(Compose(payload, placeholderDigest, "AAAA"));
  if (first.object.empty()) return {false, "the payload could not be digested: " + first.reasons};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (EVP_Digest(first.object.data(), first.object.size(), digest, &digestSize, EVP_sha1(), nullptr) != 1) {
    return {false, "digest failed: " + OpenSslError()};
  }
  const std::string digestValue = Base64(digest, digestSize);

  // SignedInfo contains DigestValue, so it is canonicalised again with the real digest.
  // SignatureValue lies outside SignedInfo, so the later swap from "AAAA" to the real value leaves
  // the signed text unchanged.
  const Canonical second = Digested(Compose(payload, digestValue, "AAAA"));
  if (second.signedInfo.empty()) return {false, "SignedInfo could not be digested: " + second.reasons};
  std::string signatureValue;
  const Outcome signedOk = SignCanonical(key.get(), second.signedInfo, signatureValue);
  if (!signedOk.ok) return signedOk;
  signedText = Compose(payload, digestValue, signatureValue);

  // What was signed must verify, or nothing is written.
  const auto publicPem = PublicPem(key.get());
  if (!publicPem) return {false, "cannot derive the public key: " + OpenSslError()};
  const Outcome check = VerifyDocument(*publicPem, signedText);
  if (!check.ok) return {false, "the signed document does not verify: " + check.reason};
  return {true, {}};
}

Outcome VerifyDocument(const std::string& publicPem, const std::string& signedText) {
  CXml xml;
  xml.UsePublicKey(publicPem);
  // A result other than 1 means the load failed; a document that loads can still carry no verified
  // signature, which is checked next.
  const std::int32_t loaded = xml.LoadText(signedText, 1);
  const std::string reasons = OneLine(xml.LoadErrors());
  if (loaded != 1) {
    if (!reasons.empty()) return {false, reasons};
    return {false, "not loaded: malformed XML, or no Signature/SignatureValue"};
  }
  if (!xml.HasVerifiedSignature()) return {false, reasons.empty() ? "the document is not signed" : reasons};
  return {true, {}};
}

namespace {

// Reads the file in binary. Failure messages are appended to err, so several can accumulate.
bool ReadFile(const std::string& path, std::string& bytes, std::string& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err += "cvca-sign: cannot read " + path + "\n";
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string& path, const std::string& bytes, std::string& err) {
  // Truncates any existing file. The stream state is tested after close, so failures to open,
  // write or close all report the same message.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    err += "cvca-sign: cannot write " + path + "\n";
    return false;
  }
  return true;
}

constexpr const char* kUsage =
    "usage: cvca-sign keygen PRIVATE.pem PUBLIC.pem [--bits N]\n"
    "       cvca-sign sign PRIVATE.pem IN.xml OUT.xml\n"
    "       cvca-sign verify PUBLIC.pem FILE.xml\n"
    "\n"
    "Signed configuration documents for the cvca library.\n"
    "  keygen  writes a new RSA key pair (default 1024 bits) as PEM files\n"
    "  sign    wraps the configuration document IN.xml into a signed document\n"
    "          (an XML-DSig enveloping signature, RSA-SHA1) and writes OUT.xml\n"
    "  verify  checks FILE.xml as the library does when it loads it with\n"
    "          verification; exit status 0 when it passes, 1 with the reason\n"
    "          when it does not\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

}  // namespace

// No arguments send the usage text to err with status 2, while --help sends it to out with status
// 0. A command with an unknown name or the wrong number of arguments falls through to the usage
// text and status 2.
int SignMain(const std::vector<std::string>& args, std::string& out, std::string& err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    (args.empty() ? err : out) += kUsage;
    return args.empty() ? 2 : 0;
  }
  const std::string& command = args[0];
  // keygen takes exactly two paths, optionally followed by --bits N in fourth and fifth place.
  if (command == "keygen" && (args.size() == 3 || (args.size() == 5 && args[3] == "--bits"))) {
    int bits = 1024;
    if (args.size() == 5) {
      try {
        std::size_t used = 0;
        // used must cover the whole argument, so "1024x" is rejected. stoi's own exceptions for
        // non-numbers or out-of-range values land in the same catch. A number outside 512..16384
        // gets past this check but fails in GenerateKey with status 1.
        bits = std::stoi(args[4], &used);
        if (used != args[4].size()) throw std::invalid_argument("bits");
      } catch (...) {
        err += "cvca-sign: --bits takes a number\n";
        return 2;
      }
    }
    std::string privatePem, publicPem;
    const Outcome made = GenerateKey(bits, privatePem, publicPem);
    if (!made.ok) {
      err += "cvca-sign: " + made.reason + "\n";
      return 1;
    }
    if (!WriteFile(args[1], privatePem, err) || !WriteFile(args[2], publicPem, err)) return 1;
    out += "cvca-sign: wrote " + args[1] + " and " + args[2] + "\n";
    return 0;
  }
  if (command == "sign" && args.size() == 4) {
    std::string privatePem, document, signedText;
    // Both inputs are read before signing. The output file is written only after SignDocument,
    // including its own verify step, succeeds.
    if (!ReadFile(args[1], privatePem, err) || !ReadFile(args[2], document, err)) return 1;
    const Outcome done = SignDocument(privatePem, document, signedText);
    if (!done.ok) {
      err += "cvca-sign: " + args[2] + ": " + done.reason + "\n";
      return 1;
    }
    if (!WriteFile(args[3], signedText, err)) return 1;
    out += "cvca-sign: signed " + args[3] + "\n";
    return 0;
  }
  if (command == "verify" && args.size() == 3) {
    std::string publicPem, signedText;
    if (!ReadFile(args[1], publicPem, err) || !ReadFile(args[2], signedText, err)) return 1;
    const Outcome checked = VerifyDocument(publicPem, signedText);
    if (!checked.ok) {
      err += "cvca-sign: " + args[2] + ": " + checked.reason + "\n";
      return 1;
    }
    out += "cvca-sign: " + args[2] + ": signature verified\n";
    return 0;
  }
  err += kUsage;
  return 2;
}

}  // namespace cvca::sign
