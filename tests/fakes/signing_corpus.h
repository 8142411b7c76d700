// Signed PE files made at test time: a test root, publisher certificates
// issued under it (and under a second, untrusted root), and images signed
// with osslsigncode.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace cvca::fakes {

class SigningCorpus {
 public:
  // Makes the keys and certificates in `dir`; false (with `error`) when the
  // tools are missing or fail.
  bool Create(const std::filesystem::path& dir, std::string& error);

  // A signer certificate under `root` ("root" or "other") with `subject`
  // as common and organisation name. `extendedUsage` is an OpenSSL value.
  bool MakeSigner(const std::string& name, const std::string& root, const std::string& subject,
                  const std::string& serial, const std::string& extendedUsage, std::string& error);

  // Signs `in` into `out` with the named signer; extra osslsigncode options.
  bool Sign(const std::string& signer, const std::filesystem::path& in, const std::filesystem::path& out,
            const std::vector<std::string>& options, std::string& error);

  std::filesystem::path RootPem() const { return dir_ / "root.pem"; }

 private:
  bool Run(const std::vector<std::string>& argv, std::string& error);
  std::filesystem::path dir_;
};

}  // namespace cvca::fakes
