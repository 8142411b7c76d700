/*
 * Builds the signing corpus by running openssl and osslsigncode in the corpus directory through
 * Run, which turns a nonzero exit into an error message. Create must come first: it sets the
 * directory and makes the two self-signed roots, "root" and "other". MakeSigner issues a
 * certificate under one of them, and Sign uses that signer's key and certificate. Every file name
 * is relative, so it resolves in that directory.
 */
#include <fstream>

#include "fakes/run_process.h"
#include "fakes/signing_corpus.h"

namespace cvca::fakes {

bool SigningCorpus::Run(const std::vector<std::string>& argv, std::string& error) {
  // A 60-second bound per tool; a killed or unstartable tool shows as -1 in the message.
  const ProcessResult result = RunProcess(argv, dir_, 60);
  if (result.exitCode == 0) return true;
  // The message holds standard error first, then standard output.
  error = argv[0] + " failed (" + std::to_string(result.exitCode) + "): " + result.err + result.out;
  return false;
}

bool SigningCorpus::Create(const std::filesystem::path& dir, std::string& error) {
  dir_ = dir;
  // Both roots have the same CA constraints and key usage, so the second differs only in key and
  // name ("cvca Test Other Root").
  for (const char* root : {"root", "other"}) {
    if (!Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", std::string(root) + ".key", "-out",
              std::string(root) + ".pem", "-days", "30", "-subj",
              std::string("/CN=cvca Test ") + (root == std::string("root") ? "Root" : "Other Root"), "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
             error)) {
      return false;
    }
  }
  return true;
}

bool SigningCorpus::MakeSigner(const std::string& name, const std::string& root, const std::string& subject,
                               const std::string& serial, const std::string& extendedUsage, std::string& error) {
  {
    // The block closes the extension file before openssl reads it; it marks the certificate as a
    // non-CA signing certificate with the given extended usage.
    std::ofstream ext(dir_ / (name + ".ext"));
    ext << "extendedKeyUsage=" << extendedUsage << "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n";
  }
  // A request is made, then signed by the chosen root's key; && stops at the first failing step,
  // leaving that step's message in error.
  return Run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
              "/O=" + subject + "/CN=" + subject},
             error) &&
         Run({"openssl", "x509", "-req", "-in", name + ".csr", "-CA", root + ".pem", "-CAkey", root + ".key",
              "-set_serial", serial, "-days", "30", "-out", name + ".pem", "-extfile", name + ".ext"},
             error);
}

bool SigningCorpus::Sign(const std::string& signer, const std::filesystem::path& in, const std::filesystem::path& out,
                         const std::vector<std::string>& options, std::string& error) {
  std::vector<std::string> argv{"osslsigncode", "sign", "-certs", signer + ".pem", "-key", signer + ".key"};
  argv.insert(argv.end(), options.begin(), options.end());
  // Caller options come before -in and -out.
  argv.insert(argv.end(), {"-in", in.string(), "-out", out.string()});
  return Run(argv, error);
}

}  // namespace cvca::fakes
