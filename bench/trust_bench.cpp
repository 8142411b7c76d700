// caVerifyTrust's verifier on a 50 MiB signed image beside plain SHA-256 and
// SHA-1 of the same bytes: the verifier should run at hashing speed.
//
//   build/bin/bench_trust   (needs openssl and osslsigncode: the image and its
//                            signature are made in a scratch directory at start)
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>

#include "fakes/pe_fixture.h"
#include "fakes/run_process.h"
#include "fakes/signing_corpus.h"
#include "fakes/temp_dir.h"
#include "platform/posix/trust_provider_posix.h"
#include "system/trust.h"

namespace {

constexpr std::size_t kImageBytes = 50u << 20;

struct Corpus {
  cvca::fakes::TempDir dir;
  std::filesystem::path signedImage;
  std::string bytes;
  std::string error;
  std::unique_ptr<cvca::platform::TrustProvider> provider;

  Corpus() {
    cvca::fakes::SigningCorpus corpus;
    cvca::fakes::WriteFileBytes(dir.path() / "big.exe", cvca::fakes::MakePeImage(kImageBytes));
    signedImage = dir.path() / "big-signed.exe";
    if (!corpus.Create(dir.path(), error) ||
        !corpus.MakeSigner("publisher", "root", "Corvane Corporation", "0x0A0201", "codeSigning", error) ||
        !corpus.Sign("publisher", dir.path() / "big.exe", signedImage, {"-h", "sha256"}, error)) {
      return;
    }
    bytes = cvca::fakes::ReadFileBytes(signedImage);
    provider = cvca::platform::posix::MakeTrustProvider(false, {corpus.RootPem().string()});
  }
};

Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
}

void BM_VerifyTrust(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  if (!corpus.provider) {
    state.SkipWithError(corpus.error.c_str());
    return;
  }
  for (auto _ : state) {
    auto file = corpus.provider->OpenFile(corpus.signedImage.string());
    const bool trusted = file && file->VerifyTrust() == 0 && Util::VerifySubject(*file);
    if (!trusted) state.SkipWithError("the signed image did not verify");
    benchmark::DoNotOptimize(trusted);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(corpus.bytes.size()));
}

void Digest(benchmark::State& state, const EVP_MD* md) {
  Corpus& corpus = TheCorpus();
  if (corpus.bytes.empty()) {
    state.SkipWithError(corpus.error.c_str());
    return;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  for (auto _ : state) {
    EVP_Digest(corpus.bytes.data(), corpus.bytes.size(), out, &size, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(corpus.bytes.size()));
}

void BM_Sha256(benchmark::State& state) { Digest(state, EVP_sha256()); }

// The command-line tool on the same file, process start included.
void BM_OpensslDgstSha256(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  if (corpus.bytes.empty()) {
    state.SkipWithError(corpus.error.c_str());
    return;
  }
  for (auto _ : state) {
    const auto result = cvca::fakes::RunProcess({"openssl", "dgst", "-sha256", corpus.signedImage.string()},
                                                corpus.dir.path());
    if (result.exitCode != 0) state.SkipWithError("openssl dgst failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(corpus.bytes.size()));
}
void BM_Sha1(benchmark::State& state) { Digest(state, EVP_sha1()); }

}  // namespace

BENCHMARK(BM_VerifyTrust)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpensslDgstSha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
