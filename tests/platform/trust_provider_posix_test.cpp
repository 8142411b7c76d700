// The POSIX Authenticode verifier against a corpus signed at test time.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "base/utf.h"
#include "fakes/log_fixture.h"
#include "fakes/pe_fixture.h"
#include "fakes/signing_corpus.h"
#include "frame/exports.h"
#include "platform/posix/trust_provider_posix.h"
#include "system/authenticode/authenticode.h"
#include "system/authenticode/read_ahead.h"
#include "system/trust.h"

namespace {

namespace result = cvca::platform::trust_result;
using cvca::fakes::ReadFileBytes;
using cvca::fakes::WriteFileBytes;
using cvca::platform::ScopedOverride;
using cvca::system::authenticode::ReadAhead;
using Strings = std::vector<std::string>;

// Reads four bytes starting at `at` as a little-endian 32-bit value: the loop starts at the
// highest byte and shifts each earlier byte in below it, so the bytes 00 02 00 00 give 0x200. The
// caller must supply an offset with four bytes after it.
std::uint32_t U32At(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(k)]);
  return v;
}

// Where the certificate-table entry of the fixture's PE32 image is.
constexpr std::size_t kCertEntry = 0x44 + 20 + 96 + 4 * 8;

// Builds one signed corpus on disk for the whole suite and gives each test its own POSIX provider,
// trusting only the corpus root, installed as the current TrustProvider.
class TrustPosixTest : public cvca::fakes::LoggingTest {
 protected:
  // Writes the unsigned images, creates the corpus with its signers, then signs copies. The
  // tampered files are derived afterwards from the bytes of valid.exe, so they carry its valid
  // signature.
  static void SetUpTestSuite() {
    corpusDir_ = new cvca::fakes::TempDir();
    const auto& d = corpusDir_->path();
    std::string error;
    cvca::fakes::SigningCorpus corpus;
    WriteFileBytes(d / "unsigned.exe", cvca::fakes::MakePeImage(6000));
    WriteFileBytes(d / "unsigned64.exe", cvca::fakes::MakePeImage(6000, 0x90, true));
    // Several of the verifier's read pieces long.
    WriteFileBytes(d / "unsigned-big.exe", cvca::fakes::MakePeImage(3 * ReadAhead::kPieceBytes + 1000));
    // The chain of && stops at the first step that fails, leaving that step's message in `error`;
    // later signers and files are never made.
    const bool made =
        corpus.Create(d, error) &&
        corpus.MakeSigner("publisher", "root", "Corvane Corporation", "0x0A0201", "codeSigning", error) &&
        corpus.MakeSigner("longer", "root", "Corvane Corporation Ltd", "7", "codeSigning", error) &&
        corpus.MakeSigner("lower", "root", "corvane corporation", "8", "codeSigning", error) &&
        corpus.MakeSigner("stranger", "other", "Corvane Corporation", "9", "codeSigning", error) &&
        corpus.MakeSigner("server", "root", "Corvane Corporation", "10", "serverAuth", error) &&
        corpus.Sign("publisher", d / "unsigned.exe", d / "valid.exe",
                    {"-h", "sha256", "-n", "Corvane Agent Setup", "-i", "https://www.corvane.example/"}, error) &&
        corpus.Sign("publisher", d / "unsigned.exe", d / "plain-sha1.exe", {"-h", "sha1"}, error) &&
        corpus.Sign("publisher", d / "unsigned64.exe", d / "valid64.exe", {"-h", "sha256"}, error) &&
        corpus.Sign("longer", d / "unsigned.exe", d / "longer.exe", {"-h", "sha256"}, error) &&
        corpus.Sign("lower", d / "unsigned.exe", d / "lower.exe", {"-h", "sha256"}, error) &&
        corpus.Sign("stranger", d / "unsigned.exe", d / "stranger.exe", {"-h", "sha256"}, error) &&
        corpus.Sign("server", d / "unsigned.exe", d / "server.exe", {"-h", "sha256"}, error) &&
        corpus.Sign("publisher", d / "unsigned-big.exe", d / "big.exe", {"-h", "sha256"}, error);
    // On failure no derived file is written, and SetUp then skips every test with the recorded
    // message rather than failing each one.
    if (!made) {
      corpusError_ = error;
      return;
    }
    const std::string valid = ReadFileBytes(d / "valid.exe");
    // `table` is where the certificate table starts in the file and `tableSize` is its length,
    // both taken from the data-directory entry of the signed image.
    const std::size_t table = U32At(valid, kCertEntry), tableSize = U32At(valid, kCertEntry + 4);
    std::string changed = valid;
    // Flips the low bit of one byte past the headers. The signature stays intact, but the image
    // hash no longer matches, so the verdict is kBadDigest.
    changed[0x200 + 1234] = static_cast<char>(changed[0x200 + 1234] ^ 0x01);
    WriteFileBytes(d / "image-byte.exe", changed);
    // Cuts the file halfway through the certificate table, so the signature cannot be parsed:
    // kBadMessage.
    WriteFileBytes(d / "truncated.exe", valid.substr(0, table + tableSize / 2));
    std::string corrupt = valid;
    // Garbles one byte in the middle of the signature blob. Which verdict results depends on what
    // that byte encoded, so CorpusVerdicts checks only the line's prefix.
    corrupt[table + tableSize / 2] = static_cast<char>(corrupt[table + tableSize / 2] ^ 0x5A);
    WriteFileBytes(d / "corrupt-signature.exe", corrupt);
    std::string beyond = valid;
    // Bytes 4 and 5 of the entry are the low half of the little-endian table size. Setting both to
    // 0xFF makes the size at least 0xFFFF, so the table claims bytes past the end of the file:
    // kBadMessage.
    beyond[kCertEntry + 4] = static_cast<char>(0xFF);
    beyond[kCertEntry + 5] = static_cast<char>(0xFF);
    WriteFileBytes(d / "table-beyond.exe", beyond);
    std::string checksum = valid;
    checksum[0x44 + 20 + 64] = 0x55;  // the checksum is not part of the image hash
    WriteFileBytes(d / "checksum.exe", checksum);
    // Neither this file nor empty.exe has a PE header, so both give kSubjectFormUnknown.
    WriteFileBytes(d / "not-pe.txt", "hello, world\n");
    WriteFileBytes(d / "empty.exe", "");
  }
  // Deleting the TempDir object frees it; tests later in the binary see a null pointer.
  static void TearDownTestSuite() {
    delete corpusDir_;
    corpusDir_ = nullptr;
  }
  // Every test of the suite relies on the corpus, so a failed build skips them instead of running
  // against missing files.
  void SetUp() override {
    if (!corpusError_.empty()) GTEST_SKIP() << "no corpus: " << corpusError_;
  }

  static std::filesystem::path Corpus(const std::string& name) { return corpusDir_->path() / name; }

  // Built per test from the root.pem that the corpus wrote. This member is declared before
  // useProvider_, so the override is made after the provider exists and is undone before the
  // provider is destroyed.
  std::unique_ptr<cvca::platform::TrustProvider> provider_ =
      cvca::platform::posix::MakeTrustProvider(false, {(corpusDir_->path() / "root.pem").string()});
  ScopedOverride<cvca::platform::TrustProvider> useProvider_{*provider_};

  // These are static because SetUpTestSuite runs before any fixture object exists, and they are
  // shared by all tests of the suite.
  static inline cvca::fakes::TempDir* corpusDir_ = nullptr;
  static inline std::string corpusError_;
};

// Each case must give its exact result and either no log line (on success) or exactly one line:
// the expected prefix, followed by " : <code>" when a code is given. A code of 0 means that only
// the prefix is checked.
TEST_F(TrustPosixTest, CorpusVerdicts) {
  struct Case {
    const char* file;
    std::int32_t result;
    std::string line;  // the error line, without its code
    std::uint32_t code;
  };
  const std::string sig = "ERROR: Util::VerifyAll: signature verification failed";
  const std::string signer = "ERROR: Util::VerifyAll: signer verification failed";
  const Case cases[] = {
      {"valid.exe", 1, "", 0},
      {"plain-sha1.exe", 1, "", 0},
      {"valid64.exe", 1, "", 0},
      {"unsigned64.exe", 0, sig, result::kNoSignature},
      {"checksum.exe", 1, "", 0},
      {"longer.exe", 0, signer, 0},
      {"lower.exe", 0, signer, 0},
      {"unsigned.exe", 0, sig, result::kNoSignature},
      {"image-byte.exe", 0, sig, result::kBadDigest},
      {"truncated.exe", 0, sig, result::kBadMessage},
      {"table-beyond.exe", 0, sig, result::kBadMessage},
      {"corrupt-signature.exe", 0, sig, 0},  // the code depends on which byte broke
      {"stranger.exe", 0, sig, result::kUntrustedRoot},
      {"server.exe", 0, sig, result::kWrongUsage},
      {"not-pe.txt", 0, sig, result::kSubjectFormUnknown},
      {"empty.exe", 0, sig, result::kSubjectFormUnknown},
      {"missing.exe", 0, sig, 2},
      {".", 0, sig, 5},  // a directory
  };
  // The log file is deleted and InstallLog reset before each call, so Messages() holds only the
  // lines of that call.
  for (const auto& c : cases) {
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    InstallLog::ResetForTesting();
    EXPECT_EQ(caVerifyTrust(Corpus(c.file).c_str()), c.result) << c.file;
    const Strings lines = Messages();
    if (c.result == 1) {
      EXPECT_TRUE(lines.empty()) << c.file << ": " << (lines.empty() ? "" : lines[0]);
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.file;
    EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line) << c.file;
    if (c.code != 0) {
      // The code is printed as a signed 32-bit number, so a code with its top bit set appears
      // negative. The compared length is 3 plus its digits: code 5 checks the four characters " :
      // 5".
      EXPECT_EQ(lines[0].substr(c.line.size(), 3 + std::to_string(static_cast<std::int32_t>(c.code)).size()),
                " : " + std::to_string(static_cast<std::int32_t>(c.code)))
          << c.file << ": " << lines[0];
    }
  }
}

// The path is converted to UTF-16 for the wide export. On a valid file the only line logged is the
// entry line.
TEST_F(TrustPosixTest, WideExportOnTheValidFile) {
  const std::u16string path = cvca::Utf8ToUtf16(Corpus("valid.exe").string());
  EXPECT_EQ(caVerifyTrustW(reinterpret_cast<const cvca::ExportChar*>(path.c_str())), 1);
  EXPECT_EQ(Messages(), Strings{"caVerifyTrustWentering"});
}

// Reads the signer details directly through the provider's file. The serial is printed as
// lower-case hex bytes, each followed by a space: the signer made with "0x0A0201" gives "0a 02 01
// ". plain-sha1.exe was signed without -n and -i, so it has neither a program name nor a more-info
// link.
TEST_F(TrustPosixTest, SignerDetails) {
  struct Case {
    const char* file;
    std::optional<std::u16string> program, moreInfo;
    std::u16string serial;
  };
  const Case cases[] = {
      {"valid.exe", u"Corvane Agent Setup", u"https://www.corvane.example/", u"0a 02 01 "},
      {"plain-sha1.exe", std::nullopt, std::nullopt, u"0a 02 01 "},
  };
  for (const auto& c : cases) {
    auto file = provider_->OpenFile(Corpus(c.file).string());
    ASSERT_TRUE(file);
    SignatureInfo info;
    ASSERT_TRUE(Trust::Extract(*file, info)) << c.file;
    EXPECT_EQ(info.programName, c.program) << c.file;
    EXPECT_EQ(info.moreInfoLink, c.moreInfo) << c.file;
    EXPECT_EQ(info.publisherLink, std::nullopt) << c.file;
    EXPECT_EQ(info.serialNumber, c.serial) << c.file;
    EXPECT_EQ(info.issuerName, u"cvca Test Root") << c.file;
    EXPECT_EQ(info.subjectName, u"Corvane Corporation") << c.file;
  }
}

// Overwriting the path after the open leaves the opened file's answers unchanged. longer.exe's own
// signer fails the subject check in CorpusVerdicts, yet here VerifySubject passes.
TEST_F(TrustPosixTest, VerdictAndSignerComeFromTheBytesFirstRead) {
  // The file is replaced by a validly signed file of another signer after
  // the open: the answers still describe what was opened.
  const auto path = dir_.path() / "swap.exe";
  std::filesystem::copy_file(Corpus("valid.exe"), path);
  auto file = provider_->OpenFile(path.string());
  ASSERT_TRUE(file);
  std::filesystem::copy_file(Corpus("longer.exe"), path, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(file->VerifyTrust(), 0u);
  EXPECT_TRUE(Util::VerifySubject(*file));
}

// The portable verifier reaches files only through the ImageFiles its
// backend gives it: here they are served from memory under made-up names.
class MemoryImageFiles final : public cvca::platform::ImageFiles {
 public:
  // Maps each made-up path to its content. `opened` records every path asked for, in order,
  // including the ones that are not found. `openError` is what a miss leaves as the last error.
  std::map<std::string, std::string> files;
  std::vector<std::string> opened;
  std::uint32_t openError = 0;

  std::unique_ptr<cvca::platform::ImageReader> Open(const std::string& path) override {
    opened.push_back(path);
    const auto found = files.find(path);
    if (found == files.end()) {
      cvca::platform::GetErrors().SetLastError(openError);
      return nullptr;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(found->second.data());
    return std::make_unique<cvca::system::authenticode::MemoryImage>(cvca::platform::Bytes(bytes, found->second.size()));
  }
  // A fixed id, so a test can see that the provider forwards CurrentThreadId to its backend.
  std::uint32_t CurrentThreadId() override { return 4242; }
};

// Real files on disk are reachable only if the backend serves them. The final open names an
// existing file, which is not in the map, and it fails with the backend's error 1234.
TEST_F(TrustPosixTest, PortableVerifierReadsOnlyThroughItsFiles) {
  auto owned = std::make_unique<MemoryImageFiles>();
  MemoryImageFiles& files = *owned;
  files.files["mem:valid"] = ReadFileBytes(Corpus("valid.exe"));
  files.files["mem:stranger"] = ReadFileBytes(Corpus("stranger.exe"));
  files.openError = 1234;
  const auto provider = cvca::platform::MakeAuthenticodeProvider(std::move(owned), false,
                                                                 {(corpusDir_->path() / "root.pem").string()});
  EXPECT_EQ(provider->CurrentThreadId(), 4242u);

  auto valid = provider->OpenFile("mem:valid");
  ASSERT_TRUE(valid);
  EXPECT_EQ(valid->VerifyTrust(), result::kSuccess);
  EXPECT_TRUE(Util::VerifySubject(*valid));

  auto stranger = provider->OpenFile("mem:stranger");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->VerifyTrust(), result::kUntrustedRoot);

  // A file the backend cannot open: null, with the backend's own last error.
  EXPECT_EQ(provider->OpenFile(Corpus("valid.exe").string()), nullptr);
  EXPECT_EQ(cvca::platform::GetErrors().GetLastError(), 1234u);
  EXPECT_EQ(files.opened, (Strings{"mem:valid", "mem:stranger", Corpus("valid.exe").string()}));
}

// The root file does not exist, so OpenFile refuses with kProviderUnknown before asking the
// backend for anything: `opened` stays empty.
TEST_F(TrustPosixTest, PortableVerifierWithoutItsRootsOpensNothing) {
  auto owned = std::make_unique<MemoryImageFiles>();
  MemoryImageFiles& files = *owned;
  files.files["mem:valid"] = ReadFileBytes(Corpus("valid.exe"));
  const auto provider = cvca::platform::MakeAuthenticodeProvider(std::move(owned), false,
                                                                 {(corpusDir_->path() / "no-such-root.pem").string()});
  EXPECT_EQ(provider->OpenFile("mem:valid"), nullptr);
  EXPECT_EQ(cvca::platform::GetErrors().GetLastError(), result::kProviderUnknown);
  EXPECT_TRUE(files.opened.empty());
}

// Each case patches a good, unsigned image at one offset. The last three write the table's
// little-endian offset and size: 0x10 and 8 lie inside the headers; 0x400 and 0x10000 reach past
// the image; 0x200 and 0xFFFFFFFF overflow when added.
TEST(AuthenticodeParser, MalformedHeadersAreRefused) {
  using cvca::system::authenticode::ParsePe;
  using cvca::system::authenticode::PeLayout;
  using cvca::system::authenticode::PeProblem;
  const std::string good = cvca::fakes::MakePeImage(512);
  const auto parse = [](const std::string& bytes) {
    PeLayout layout;
    return ParsePe({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, layout);
  };
  // An intact header without a certificate table parses to kNoSignature rather than to an error
  // about its form.
  EXPECT_EQ(parse(good), PeProblem::kNoSignature);
  struct Case {
    const char* what;
    std::size_t at;
    std::string bytes;
    PeProblem problem;
  };
  const Case cases[] = {
      {"lfanew past the end", 0x3C, std::string("\xF0\xFF\xFF\x7F", 4), PeProblem::kNotPe},
      {"lfanew wraps", 0x3C, std::string("\xFF\xFF\xFF\xFF", 4), PeProblem::kNotPe},
      {"no PE signature", 0x40, "XE", PeProblem::kNotPe},
      {"bad magic", 0x44 + 20, std::string("\x07\x01", 2), PeProblem::kNotPe},
      {"optional header too big", 0x44 + 16, std::string("\xFF\xFF", 2), PeProblem::kNotPe},
      {"table inside the headers", kCertEntry, std::string("\x10\x00\x00\x00\x08\x00\x00\x00", 8),
       PeProblem::kBadCertificateTable},
      {"table past the end", kCertEntry, std::string("\x00\x04\x00\x00\x00\x00\x01\x00", 8),
       PeProblem::kBadCertificateTable},
      {"table size wraps", kCertEntry, std::string("\x00\x02\x00\x00\xFF\xFF\xFF\xFF", 8),
       PeProblem::kBadCertificateTable},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    EXPECT_EQ(parse(bytes), c.problem) << c.what;
  }
  // Every truncation of a signed-looking header is refused without a read past the end.
  for (std::size_t size = 0; size < 0x200; ++size) parse(good.substr(0, size));
}

// An empty file and one cut inside its headers: the reader copies nothing
// for a read of no bytes (an empty buffer may be a null pointer, which memcpy
// must not get: the sanitizer build stops on it) and the verdict is "not a
// file it knows".
TEST(AuthenticodeParser, EmptyAndTinyFilesAreNotSubjects) {
  // An empty trust store is enough here, because each input must be refused before any certificate
  // is looked at.
  const std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
  std::uint32_t noError = 0;
  EXPECT_NE(cvca::system::authenticode::VerifyImage(cvca::platform::Bytes{}, store.get(), noError), result::kSuccess);
  for (const std::size_t size : {std::size_t{1}, std::size_t{0x40}}) {
    const std::string bytes = cvca::fakes::MakePeImage(512).substr(0, size);
    std::uint32_t lastError = 0;
    EXPECT_NE(cvca::system::authenticode::VerifyImage({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                                                 store.get(), lastError),
              result::kSuccess)
        << size;
  }
  cvca::system::authenticode::MemoryImage empty(cvca::platform::Bytes{});
  // A zero-byte read at offset 0 of an empty image succeeds. At offset 1 it fails, because that
  // offset lies past the image's end.
  std::span<std::uint8_t> nothing;
  EXPECT_TRUE(empty.ReadAt(0, nothing));
  EXPECT_FALSE(empty.ReadAt(1, nothing));
}

TEST(AuthenticodeParser, OpusInfoEncodings) {
  using cvca::platform::OpusInfo;
  using cvca::system::authenticode::DecodeOpusInfo;
  const auto decode = [](const std::string& der, OpusInfo& out) {
    return DecodeOpusInfo({reinterpret_cast<const std::uint8_t*>(der.data()), der.size()}, out);
  };
  OpusInfo info;
  // programName as BMPString "Ab", moreInfo URL "u", publisherInfo file link ASCII "f".
  const std::string der("\x30\x14" "\xA0\x06\x80\x04\x00\x41\x00\x62" "\xA1\x03\x80\x01u" "\xA2\x05\xA2\x03\x81\x01" "f", 22);
  ASSERT_TRUE(decode(der, info));
  EXPECT_EQ(info.programName, "Ab");
  ASSERT_TRUE(info.moreInfo);
  EXPECT_EQ(info.moreInfo->choice, cvca::platform::kSpcUrlLinkChoice);
  EXPECT_EQ(info.moreInfo->text, "u");
  ASSERT_TRUE(info.publisherInfo);
  EXPECT_EQ(info.publisherInfo->choice, cvca::platform::kSpcFileLinkChoice);
  EXPECT_EQ(info.publisherInfo->text, "f");
  // Empty structure: nothing present.
  ASSERT_TRUE(decode(std::string("\x30\x00", 2), info));
  EXPECT_EQ(info.programName, std::nullopt);
  // Truncated, trailing bytes, odd BMP length, out-of-order fields.
  for (const std::string& bad : {der.substr(0, 10), der + "x", std::string("\x30\x05\xA0\x03\x80\x01\x41", 7),
                                 std::string("\x30\x08\xA1\x02\x80\x00\xA0\x02\x81\x00", 10), std::string()}) {
    EXPECT_FALSE(decode(bad, info));
  }
}

// Images of the given bytes whose reads fail from the read at `failAt` on
// (counting from 0), as a failing disk or a file that shrank would.
class FailingImage final : public cvca::platform::ImageReader {
 public:
  // Keeps only a reference to `bytes`, so the string must outlive the image. Read number failAt
  // (counting from 0) and every later read fail; SIZE_MAX never fails.
  FailingImage(const std::string& bytes, std::size_t failAt) : bytes_(bytes), failAt_(failAt) {}
  std::size_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::size_t offset, std::span<std::uint8_t> out) override {
    offsets.push_back(offset);
    // The offset is recorded before the check, so a failed read is counted too.
    if (offsets.size() > failAt_) return false;
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
  }
  std::vector<std::size_t> offsets;  // of every read asked for

 private:
  const std::string& bytes_;
  std::size_t failAt_;
};

// Distinct bytes, so that a piece out of order or read twice shows.
std::string Pattern(std::size_t size) {
  // Byte k is (7k + k/251) mod 256. For example, k = 1 gives 7 and k = 251 gives 1758 mod 256 =
  // 222. The k/251 term shifts each 251-byte stretch, so the 256-byte cycle of 7k does not line up
  // with a piece size.
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 7 + k / 251) % 256);
  return bytes;
}

// Reads every piece; nullopt when a read failed.
std::optional<std::string> ReadAll(ReadAhead& pieces) {
  // Next returning false means a read failed; an empty piece marks the end.
  std::string all;
  for (std::span<const std::uint8_t> piece;;) {
    if (!pieces.Next(piece)) return std::nullopt;
    if (piece.empty()) return all;
    all.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  }
}

// Reads must number ceil(end / piece): 10000 in pieces of 3 takes 3334 reads, a piece larger than
// the end takes one, and an end of 0 takes none.
TEST(AuthenticodeReadAhead, PiecesComeInOrderWhateverTheirSize) {
  const std::string bytes = Pattern(10000);
  struct Case {
    std::size_t end, piece;
  };
  const Case cases[] = {
      {10000, 1},     {10000, 3},     {10000, 4096},  {10000, 9999}, {10000, 10000},
      {10000, 10001}, {10000, 1 << 20}, {5000, 4096}, {1, 4096},     {0, 4096},
  };
  for (const auto& c : cases) {
    FailingImage image(bytes, SIZE_MAX);
    ReadAhead pieces(image, c.end, c.piece);
    EXPECT_EQ(ReadAll(pieces), bytes.substr(0, c.end)) << c.end << " in pieces of " << c.piece;
    // After the last piece there is nothing more, and nothing more is read.
    std::span<const std::uint8_t> piece;
    EXPECT_TRUE(pieces.Next(piece));
    EXPECT_TRUE(piece.empty());
    EXPECT_EQ(image.offsets.size(), (c.end + c.piece - 1) / c.piece) << c.end << " in pieces of " << c.piece;
  }
}

// With failAt reads good, exactly failAt pieces arrive. The next call fails and keeps failing, and
// the failed read is the last one asked for, so the total is failAt + 1.
TEST(AuthenticodeReadAhead, AFailedReadEndsTheReading) {
  const std::string bytes = Pattern(8 * 1024);
  for (const std::size_t failAt : {0u, 1u, 4u, 7u}) {
    FailingImage image(bytes, failAt);
    ReadAhead pieces(image, bytes.size(), 1024);
    std::size_t good = 0;
    std::span<const std::uint8_t> piece;
    while (pieces.Next(piece)) {
      ASSERT_FALSE(piece.empty()) << "the reading ended without the failure, at " << failAt;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(piece.data()), piece.size()), bytes.substr(good * 1024, 1024));
      ++good;
    }
    EXPECT_EQ(good, failAt);
    EXPECT_FALSE(pieces.Next(piece)) << "a failure is final";
    // Nothing is read past the failed piece.
    EXPECT_EQ(image.offsets.size(), failAt + 1);
  }
}

// Taking 0, 1 or 2 of 64 pieces and then leaving the scope must return promptly. The reads already
// asked for may be at most two pieces ahead of what was taken.
TEST(AuthenticodeReadAhead, ACallerThatStopsEarlyIsNotKeptWaiting) {
  const std::string bytes = Pattern(64 * 1024);
  for (const std::size_t taken : {0u, 1u, 2u}) {
    FailingImage image(bytes, SIZE_MAX);
    {
      ReadAhead pieces(image, bytes.size(), 1024);
      std::span<const std::uint8_t> piece;
      for (std::size_t k = 0; k < taken; ++k) ASSERT_TRUE(pieces.Next(piece));
    }
    // The reader stays within a piece of the caller: two slots at most.
    EXPECT_LE(image.offsets.size(), taken + 2) << taken;
  }
}

// The image hash leaves out the checksum and the table's entry however the
// pieces fall across them: it agrees with the hash of the same ranges in
// memory, in pieces that split each left-out range.
TEST_F(TrustPosixTest, ImageHashIsTheSameInAnyPieces) {
  using cvca::system::authenticode::ImageHash;
  using cvca::system::authenticode::MemoryImage;
  using cvca::system::authenticode::TakeSnapshot;
  // `expected` hashes, in memory, the bytes before the checksum, the bytes between the checksum
  // and the table entry, and the bytes from after the entry up to the certificate table.
  for (const char* name : {"valid.exe", "valid64.exe"}) {
    const std::string bytes = ReadFileBytes(Corpus(name));
    MemoryImage image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    const auto snapshot = TakeSnapshot(image);
    ASSERT_EQ(snapshot.problem, cvca::platform::PeProblem::kNone) << name;
    const auto& layout = snapshot.layout;
    const std::string expected = [&] {
      const std::string kept = bytes.substr(0, layout.checksumOffset) +
                               bytes.substr(layout.checksumOffset + 4, layout.certEntryOffset - layout.checksumOffset - 4) +
                               bytes.substr(layout.certEntryOffset + 8, layout.certTableOffset - layout.certEntryOffset - 8);
      unsigned char out[EVP_MAX_MD_SIZE];
      unsigned int size = 0;
      EVP_Digest(kept.data(), kept.size(), out, &size, EVP_sha256(), nullptr);
      return std::string(reinterpret_cast<const char*>(out), size);
    }();
    // These piece sizes make a piece boundary fall inside the checksum (checksumOffset + 2) and
    // inside the table entry (certEntryOffset + 1 and + 4), as well as giving single bytes and
    // whole pieces.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{layout.checksumOffset + 2},
                                    std::size_t{layout.certEntryOffset + 1}, std::size_t{layout.certEntryOffset + 4},
                                    std::size_t{4096}, ReadAhead::kPieceBytes}) {
      std::string digest;
      ASSERT_TRUE(ImageHash(image, layout, EVP_sha256(), digest, piece)) << name << " in pieces of " << piece;
      EXPECT_EQ(digest, expected) << name << " in pieces of " << piece;
    }
  }
}

// The file is cut (or grown) on disk while its hash is being read through the
// POSIX files: cut inside the image, the verdict is a bad digest, and the
// process goes on.
class ResizingFiles final : public cvca::platform::ImageFiles {
 public:
  // Wraps the real POSIX files, so reads go to disk while the file is resized partway through the
  // hash.
  explicit ResizingFiles(std::size_t newSize) : newSize_(newSize) {}
  std::unique_ptr<cvca::platform::ImageReader> Open(const std::string& path) override {
    auto image = files_->Open(path);
    return image ? std::make_unique<Reader>(std::move(image), path, newSize_) : nullptr;
  }
  std::uint32_t CurrentThreadId() override { return files_->CurrentThreadId(); }

 private:
  // Resizes the file once the first piece of the hash has been read.
  class Reader final : public cvca::platform::ImageReader {
   public:
    Reader(std::unique_ptr<cvca::platform::ImageReader> image, std::string path, std::size_t newSize)
        : image_(std::move(image)), path_(std::move(path)), newSize_(newSize) {}
    std::size_t Size() const override { return image_->Size(); }
    // The read happens first, so the first piece still holds the original bytes. The resize is
    // triggered only by the full-size piece at offset 0, which is the first piece of the hash.
    bool ReadAt(std::size_t offset, std::span<std::uint8_t> out) override {
      const bool read = image_->ReadAt(offset, out);
      if (offset == 0 && out.size() == ReadAhead::kPieceBytes) std::filesystem::resize_file(path_, newSize_);
      return read;
    }

   private:
    std::unique_ptr<cvca::platform::ImageReader> image_;
    std::string path_;
    std::size_t newSize_;
  };
  std::unique_ptr<cvca::platform::ImageFiles> files_ = cvca::platform::posix::MakeImageFiles();
  std::size_t newSize_;
};

// big.exe is three pieces plus 1000 bytes of image, followed by its table. Any cut inside the
// image changes the hash. Cutting only the last byte, or appending bytes, leaves the verdict at
// success.
TEST_F(TrustPosixTest, FileResizedWhileItsHashIsRead) {
  const std::size_t size = std::filesystem::file_size(Corpus("big.exe"));
  struct Case {
    std::size_t newSize;
    std::uint32_t verdict;
  };
  const Case cases[] = {
      {0, result::kBadDigest},
      {ReadAhead::kPieceBytes, result::kBadDigest},
      {ReadAhead::kPieceBytes + 1, result::kBadDigest},
      {size - 1, result::kSuccess},  // only the table's end goes: it was read at the open
      {ReadAhead::kPieceBytes * 3, result::kBadDigest},
      {size + 4096, result::kSuccess},  // what is appended is not the image's
  };
  for (const auto& c : cases) {
    const auto path = dir_.path() / "resized.exe";
    std::filesystem::copy_file(Corpus("big.exe"), path, std::filesystem::copy_options::overwrite_existing);
    const auto provider = cvca::platform::MakeAuthenticodeProvider(std::make_unique<ResizingFiles>(c.newSize), false,
                                                                   {(corpusDir_->path() / "root.pem").string()});
    auto file = provider->OpenFile(path.string());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->VerifyTrust(), c.verdict) << c.newSize;
    // This confirms that the hook fired, so each verdict was reached on a file resized during the
    // hash.
    EXPECT_EQ(std::filesystem::file_size(path), c.newSize) << "the file was not resized during the hash";
  }
}

}  // namespace
