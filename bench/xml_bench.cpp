// Loading documents of 10 KiB, 1 MiB and 16 MiB, unsigned and signed, beside
// bare Expat over the same bytes; and path lookups among many siblings.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>

#include "demo_keys.h"
#include "xml/xml.h"
#include "xml_documents.h"

namespace {

const std::string& Document(std::size_t size, bool isSigned) {
  static std::string cache[2][3];
  const int index = size <= 10240 ? 0 : size <= (1u << 20) ? 1 : 2;
  std::string& slot = cache[isSigned ? 1 : 0][index];
  if (slot.empty()) slot = isSigned ? cvca::bench::MakeSignedDocument(size) : cvca::bench::MakeDocument(size);
  return slot;
}

void BareExpat(benchmark::State& state) {
  const std::string& bytes = Document(static_cast<std::size_t>(state.range(0)), false);
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
    const auto status = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    benchmark::DoNotOptimize(status);
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void LoadUnsigned(benchmark::State& state) {
  const std::string& bytes = Document(static_cast<std::size_t>(state.range(0)), false);
  for (auto _ : state) {
    CXml xml;
    if (xml.LoadText(bytes, 0) != 1) state.SkipWithError("not loaded");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void LoadSigned(benchmark::State& state) {
  const std::string& bytes = Document(static_cast<std::size_t>(state.range(0)), true);
  for (auto _ : state) {
    CXml xml;  // verified with the DEMO key, which bench_main.cpp makes the trusted one
    if (xml.LoadText(bytes, 1) != 1) state.SkipWithError("not verified");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The writer: the text SaveFile puts into the file.
void WriteText(benchmark::State& state) {
  const std::string& bytes = Document(static_cast<std::size_t>(state.range(0)), false);
  CXml xml;
  if (xml.LoadText(bytes, 0) != 1) state.SkipWithError("not loaded");
  for (auto _ : state) benchmark::DoNotOptimize(xml.Text());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// One lookup of each of n uniquely named siblings: linear overall when a
// lookup does not walk the siblings before its target.
void LookupAmongSiblings(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text = "<config><list>";
  for (int i = 0; i < n; ++i) text += "<item" + std::to_string(i) + ">" + std::to_string(i) + "</item" + std::to_string(i) + ">";
  text += "</list></config>";
  CXml xml;
  xml.Parse(text.c_str());
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) paths.push_back("config/list/item" + std::to_string(i));
  for (auto _ : state) {
    for (const auto& path : paths) benchmark::DoNotOptimize(xml.GetDword(path.c_str()));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

constexpr std::int64_t kSizes[] = {10 * 1024, 1 << 20, 16 << 20};

void Sizes(benchmark::internal::Benchmark* b) {
  for (auto size : kSizes) b->Arg(size);
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BareExpat)->Apply(Sizes);
BENCHMARK(LoadUnsigned)->Apply(Sizes);
BENCHMARK(LoadSigned)->Apply(Sizes);
BENCHMARK(WriteText)->Apply(Sizes);
BENCHMARK(LookupAmongSiblings)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
