// cvca-sign: the publisher's tool for signed configuration documents.
//
// A signed document is an XML-DSig enveloping signature: one top-level
// Signature holding SignedInfo (with the Base64 SHA-1 digest of the Object
// in Reference/DigestValue), SignatureValue (RSA PKCS #1 v1.5 with SHA-1 over
// SignedInfo) and Object, which holds the configuration document. Both
// digests are taken over the canonical text the library's reader produces,
// so whatever this tool signs, the library verifies.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace cvca::sign {

struct Outcome {
  bool ok = false;
  std::string reason;  // why not, when not ok
};

// A new RSA key pair as PEM texts (PKCS #8 private key, SubjectPublicKeyInfo
// public key).
Outcome GenerateKey(int bits, std::string& privatePem, std::string& publicPem);

// The public key of a private key, as SubjectPublicKeyInfo PEM.
std::optional<std::string> PublicKeyOf(const std::string& privatePem);

// Wraps a configuration document (its text as a file holds it) into a signed
// document.
Outcome SignDocument(const std::string& privatePem, const std::string& documentText, std::string& signedText);

// Signs a signed document's SignedInfo again as it stands and puts the new
// value into its SignatureValue element (for documents edited by hand).
Outcome ResignSignedInfo(const std::string& privatePem, std::string& signedText);

// Checks a signed document as the library does when it loads a file with
// verification, against the given public key. A document without a
// signature does not pass. The reason is the library's own, as its error
// lines in the install log word it.
Outcome VerifyDocument(const std::string& publicPem, const std::string& signedText);

// The command line: keygen, sign, verify; --help. Returns the exit status.
int SignMain(const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace cvca::sign
