// Extraction from setup programs of 1 MiB and 512 MiB (sparse) carrying the
// same records: the reader reads only what it walks, so both cost the same.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/utf.h"
#include "payload/injected_reader.h"

namespace {

namespace fs = std::filesystem;

class SetupPrograms {
 public:
  SetupPrograms() {
    std::random_device seed;
    dir_ = fs::temp_directory_path() / ("cvca-bench-" + std::to_string(seed()));
    fs::create_directories(dir_);
    small_ = Make("small.exe", std::uint64_t{1} << 20);
    large_ = Make("large.exe", std::uint64_t{512} << 20);
  }
  ~SetupPrograms() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const std::u16string& Path(std::int64_t mebibytes) const { return mebibytes == 1 ? small_ : large_; }

 private:
  // A program of `size` bytes whose last bytes are an affiliate, a record of
  // another kind and a 10000-byte blob; everything before them is a hole.
  std::u16string Make(const char* name, std::uint64_t size) {
    const std::vector<std::pair<std::uint16_t, std::string>> records = {
        {cvn::RECORD_KIND_AFFILIATE, "0123ABCD-1111-2222-3333-444455556666"},
        {7, std::string(100, 'x')},
        {cvn::RECORD_KIND_BLOB, std::string(10000, 'b')}};
    std::uint64_t tailSize = 0;
    for (const auto& r : records) tailSize += 32 + r.second.size();
    std::string tail;
    for (const auto& r : records) {
      tail += cvn::EncodeRecord(static_cast<std::uint32_t>(size - tailSize + tail.size()), r.first, r.second);
    }
    const fs::path path = dir_ / name;
    { std::ofstream create(path, std::ios::binary); }
    fs::resize_file(path, size - tailSize);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    return cvca::Utf8ToUtf16(path.string());
  }

  fs::path dir_;
  std::u16string small_;
  std::u16string large_;
};

const SetupPrograms& Programs() {
  static const SetupPrograms programs;
  return programs;
}

// What caExtractAffiliateW does with the program's file.
void BM_ExtractAffiliate(benchmark::State& state) {
  const std::u16string& path = Programs().Path(state.range(0));
  std::vector<unsigned char> buffer(4096);
  for (auto _ : state) {
    cvn::CSignedInjectedPEReader reader;
    if (reader.Init(path.c_str()) != 0) state.SkipWithError("Init failed");
    std::uint32_t size = 4096;
    if (reader.GetRecord(cvn::RECORD_KIND_AFFILIATE, buffer.data(), &size) != 0) state.SkipWithError("no affiliate");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetLabel(std::to_string(state.range(0)) + " MiB program");
}

// What caExtractBlob does: a 4096-byte attempt, then one of the blob's size.
void BM_ExtractBlob(benchmark::State& state) {
  const std::u16string& path = Programs().Path(state.range(0));
  for (auto _ : state) {
    cvn::CSignedInjectedPEReader reader;
    if (reader.Init(path.c_str()) != 0) state.SkipWithError("Init failed");
    std::vector<unsigned char> buffer(4096, 0);
    std::uint32_t size = 4096;
    if (reader.GetRecord(cvn::RECORD_KIND_BLOB, buffer.data(), &size) != 0) {
      buffer.assign(size, 0);
      if (reader.GetRecord(cvn::RECORD_KIND_BLOB, buffer.data(), &size) != 0) state.SkipWithError("no blob");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetLabel(std::to_string(state.range(0)) + " MiB program");
}

BENCHMARK(BM_ExtractAffiliate)->Arg(1)->Arg(512);
BENCHMARK(BM_ExtractBlob)->Arg(1)->Arg(512);

}  // namespace
