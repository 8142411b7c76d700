// caVerifyTrust's verifier on a 50 MiB signed image beside plain SHA-256 and
// SHA-1 of the same bytes: the verifier should run at hashing speed.
//
//   build/bin/bench_trust   (needs openssl and osslsigncode: the image and its
//                            signature are made in a scratch directory at start)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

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

// The ways the verifier could read the image, each with SHA-256 over all of
// it: positioned reads into a buffer of the given size (the verifier reads
// 1 MiB pieces), and a mapping of the whole file. What each costs beyond
// BM_Sha256 is the price of the reading.
void BM_ReadPiecesSha256(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  const int fd = corpus.bytes.empty() ? -1 : ::open(corpus.signedImage.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("no image");
    return;
  }
  std::vector<unsigned char> piece(static_cast<std::size_t>(state.range(0)));
  const std::size_t size = corpus.bytes.size();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int outSize = 0;
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (std::size_t offset = 0; offset < size;) {
      const std::size_t want = std::min(piece.size(), size - offset);
      const ssize_t got = ::pread(fd, piece.data(), want, static_cast<off_t>(offset));
      if (got <= 0) {
        state.SkipWithError("read failed");
        break;
      }
      EVP_DigestUpdate(ctx, piece.data(), static_cast<std::size_t>(got));
      offset += static_cast<std::size_t>(got);
    }
    EVP_DigestFinal_ex(ctx, out, &outSize);
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void BM_MapSha256(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  const int fd = corpus.bytes.empty() ? -1 : ::open(corpus.signedImage.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("no image");
    return;
  }
  const std::size_t size = corpus.bytes.size();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int outSize = 0;
  for (auto _ : state) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    EVP_Digest(map, size, out, &outSize, EVP_sha256(), nullptr);
    ::munmap(map, size);
    benchmark::DoNotOptimize(out);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

BENCHMARK(BM_VerifyTrust)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpensslDgstSha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPiecesSha256)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapSha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
