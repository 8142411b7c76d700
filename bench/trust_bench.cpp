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
#include "system/authenticode/read_ahead.h"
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

namespace {

// One SHA-256 over a run of pieces; DigestOf(state, feed) hashes what `feed`
// hands it and reports the run's bytes.
class Sha256Run {
 public:
  Sha256Run() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256Run() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_, out, &size);
    benchmark::DoNotOptimize(out);
    EVP_MD_CTX_free(ctx_);
  }
  Sha256Run(const Sha256Run&) = delete;
  Sha256Run& operator=(const Sha256Run&) = delete;
  void Update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_, data, size); }

 private:
  EVP_MD_CTX* ctx_;
};

int OpenImage(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  const int fd = corpus.bytes.empty() ? -1 : ::open(corpus.signedImage.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) state.SkipWithError("no image");
  return fd;
}

// The whole file mapped once per run with the given mmap flags and advice
// (0: none), then hashed straight from the mapping.
void MapWhole(benchmark::State& state, int flags, int advice) {
  const int fd = OpenImage(state);
  if (fd < 0) return;
  const std::size_t size = TheCorpus().bytes.size();
  for (auto _ : state) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | flags, fd, 0);
    if (map == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    if (advice != 0) ::madvise(map, size, advice);
    Sha256Run run;
    run.Update(map, size);
    ::munmap(map, size);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void BM_MapPopulateSha256(benchmark::State& state) { MapWhole(state, MAP_POPULATE, 0); }
void BM_MapSequentialSha256(benchmark::State& state) { MapWhole(state, 0, MADV_SEQUENTIAL); }
void BM_MapWillNeedSha256(benchmark::State& state) { MapWhole(state, 0, MADV_WILLNEED); }
void BM_MapHugePageSha256(benchmark::State& state) { MapWhole(state, MAP_POPULATE, MADV_HUGEPAGE); }

// Windows of state.range(0) bytes mapped in turn, each populated when it is
// mapped.
void BM_MapWindowsSha256(benchmark::State& state) {
  const int fd = OpenImage(state);
  if (fd < 0) return;
  const std::size_t size = TheCorpus().bytes.size();
  const auto window = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Sha256Run run;
    for (std::size_t offset = 0; offset < size; offset += window) {
      const std::size_t n = std::min(window, size - offset);
      void* map = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(offset));
      if (map == MAP_FAILED) {
        state.SkipWithError("mmap failed");
        break;
      }
      run.Update(map, n);
      ::munmap(map, n);
    }
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

// Positioned reads into a buffer of state.range(0) bytes after
// posix_fadvise(SEQUENTIAL) on the whole file.
void BM_AdvisedPiecesSha256(benchmark::State& state) {
  const int fd = OpenImage(state);
  if (fd < 0) return;
  const std::size_t size = TheCorpus().bytes.size();
  std::vector<unsigned char> piece(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256Run run;
    for (std::size_t offset = 0; offset < size;) {
      const ssize_t got = ::pread(fd, piece.data(), std::min(piece.size(), size - offset), static_cast<off_t>(offset));
      if (got <= 0) {
        state.SkipWithError("read failed");
        break;
      }
      run.Update(piece.data(), static_cast<std::size_t>(got));
      offset += static_cast<std::size_t>(got);
    }
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

// The verifier's own reading (ReadAhead over the POSIX files): pieces of
// state.range(0) bytes read by a second thread one piece ahead of the hash.
void BM_ReadAheadSha256(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  const auto image = corpus.bytes.empty() ? nullptr : cvca::platform::posix::MakeImageFiles()->Open(corpus.signedImage.string());
  if (!image) {
    state.SkipWithError("no image");
    return;
  }
  const std::size_t size = image->Size();
  for (auto _ : state) {
    Sha256Run run;
    cvca::system::authenticode::ReadAhead pieces(*image, size, static_cast<std::size_t>(state.range(0)));
    for (std::span<const std::uint8_t> piece;;) {
      if (!pieces.Next(piece)) {
        state.SkipWithError("read failed");
        break;
      }
      if (piece.empty()) break;
      run.Update(piece.data(), piece.size());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

}  // namespace

// Processor time is the whole process's (every thread) unless a case says
// otherwise; the verifier and its reading are also timed on the calling
// thread alone, which is what its wall time comes to when the reading thread
// has a processor of its own.
BENCHMARK(BM_VerifyTrust)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_VerifyTrust)->Name("BM_VerifyTrust/caller")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_OpensslDgstSha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ReadPiecesSha256)
    ->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_AdvisedPiecesSha256)
    ->Arg(256 << 10)->Arg(512 << 10)->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ReadAheadSha256)
    ->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ReadAheadSha256)->Name("BM_ReadAheadSha256/caller")->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_MapPopulateSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_MapSequentialSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_MapWillNeedSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_MapHugePageSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_MapWindowsSha256)
    ->Arg(2 << 20)->Arg(4 << 20)->Arg(8 << 20)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_MAIN();
