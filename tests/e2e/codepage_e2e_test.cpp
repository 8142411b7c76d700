// The system's ANSI code page through the exports, one locale per case. The
// Windows runner (under Wine, which takes the locale from LC_ALL) converts
// with the page of the locale it runs in; the POSIX runner with its build's
// stand-in page, whatever the locale. CVCA_RUNNER_ANSI_CODE_PAGE says which:
// "system" or the stand-in's number. Expected bytes come from iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/run_process.h"
#include "fakes/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cvca::fakes::ReadFileBytes;
using cvca::fakes::WriteFileBytes;

// iconv's name of a Windows code page.
std::string CharsetOf(unsigned page) { return page == 28591 ? "ISO-8859-1" : "CP" + std::to_string(page); }

// Bytes from one character set to another; fails the test when iconv
// cannot convert them whole.
std::string Iconv(const std::string& bytes, const std::string& from, const std::string& to) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv has no conversion from " << from << " to " << to;
    return {};
  }
  std::string in = bytes, out(bytes.size() * 4 + 16, '\0');
  char* inp = in.data();
  char* outp = out.data();
  std::size_t inLeft = in.size(), outLeft = out.size();
  const std::size_t done = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1) || inLeft != 0) {
    ADD_FAILURE() << "iconv cannot convert the text from " << from << " to " << to;
    return {};
  }
  out.resize(out.size() - outLeft);
  return out;
}

std::string Encode(const std::string& utf8, unsigned page) { return Iconv(utf8, "UTF-8", CharsetOf(page)); }
std::string Decode(const std::string& bytes, unsigned page) { return Iconv(bytes, CharsetOf(page), "UTF-8"); }

// A line as the text-mode log writes it: every LF preceded by a CR.
std::string TextMode(const std::string& line) {
  std::string out;
  for (const char c : line) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// What a wide log line makes of a text: characters up to U+00FF as their
// byte, every other one "?".
std::string WideLineBytes(const std::string& utf8) {
  const std::string utf32 = Iconv(utf8, "UTF-8", "UTF-32LE");
  std::string out;
  for (std::size_t i = 0; i + 4 <= utf32.size(); i += 4) {
    const auto* b = reinterpret_cast<const unsigned char*>(utf32.data() + i);
    const unsigned long c = b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned long>(b[3]) << 24;
    out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  }
  return out;
}

struct LocaleCase {
  const char* locale;
  unsigned page;  // the locale's ANSI code page on Windows
  // A setting in the locale's language, chosen so that its bytes in the
  // locale's page also read in both stand-in pages.
  const char* setting;
  // The system's texts of errors 2 and 5 in the locale's language (Wine 8).
  const char* fileNotFound;
  const char* accessDenied;
};

const LocaleCase kLocales[] = {
    // Double-byte: a second byte that is "\" (0x5C) in 表, half-width kana
    // in one byte each.
    {"ja_JP.UTF-8", 932, "日本語の表示 ｶﾅ", "ファイルが見つかりません。\r\n", "アクセスが拒否されました。\r\n"},
    {"zh_CN.UTF-8", 936, "简体中文设置", "找不到文件。\r\n", "访问被拒绝。\r\n"},
    {"ru_RU.UTF-8", 1251, "Настройки сети: Ёё", "Файл не найден.\r\n", "Доступ запрещён.\r\n"},
    {"fr_FR.UTF-8", 1252, "Paramètres – «été» 5 €", "Fichier introuvable.\r\n", "Accès refusé.\r\n"},
};

// The POSIX build's system texts, in English whatever the locale.
constexpr char kPosixFileNotFound[] = "The system cannot find the file specified.\r\n";
constexpr char kPosixAccessDenied[] = "Access is denied.\r\n";

// Case names in test listings: the locale.
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.locale; }

class CodePageEndToEnd : public testing::TestWithParam<LocaleCase> {
 protected:
  void SetUp() override {
    const char* runner = std::getenv("CVCA_RUNNER");
    if (runner == nullptr || *runner == 0) GTEST_SKIP() << "CVCA_RUNNER is not set";
    runner_ = cvca::fakes::SplitCommand(runner);
    const char* page = std::getenv("CVCA_RUNNER_ANSI_CODE_PAGE");
    ASSERT_NE(page, nullptr) << "CVCA_RUNNER_ANSI_CODE_PAGE is not set";
    system_ = std::string(page) == "system";  // the Windows runner
    standIn_ = system_ ? 0 : static_cast<unsigned>(std::stoul(page));
  }

  // The runner with the case's locale: LANG and LC_ALL set for it alone.
  cvca::fakes::ProcessResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = runner_;
    const std::vector<std::string> locale = {"LANG=" + std::string(GetParam().locale),
                                             "LC_ALL=" + std::string(GetParam().locale)};
    if (argv.front() != "env") argv.insert(argv.begin(), "env");
    // After the runner's own settings, which they replace.
    auto program = argv.begin() + 1;
    while (program != argv.end() && IsAssignment(*program)) ++program;
    argv.insert(program, locale.begin(), locale.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return cvca::fakes::RunProcess(argv, dir_.path());
  }

  // NAME=VALUE, as env takes it before the program.
  static bool IsAssignment(const std::string& arg) {
    const auto equals = arg.find('=');
    if (equals == 0 || equals == std::string::npos) return false;
    for (std::size_t i = 0; i < equals; ++i) {
      const char ch = arg[i];
      if (!(ch == '_' || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (i > 0 && ch >= '0' && ch <= '9'))) {
        return false;
      }
    }
    return true;
  }

  // The page the runner converts with in this case's locale.
  unsigned Page() const { return system_ ? GetParam().page : standIn_; }

  std::string Log() const { return ReadFileBytes(dir_.path() / "corvex_install.log"); }

  std::vector<std::string> runner_;
  bool system_ = false;
  unsigned standIn_ = 0;
  cvca::fakes::TempDir dir_;
};

TEST_P(CodePageEndToEnd, ConvertConfigReadsTheSystemsPage) {
  const LocaleCase& c = GetParam();
  fs::create_directories(dir_.path() / "Corvane");
  const std::string before = "<config>\n <nick>" + Encode(c.setting, c.page) + "</nick>\n</config>\n";
  WriteFileBytes(dir_.path() / "Corvane" / "local.xml", before);
  const auto r = Run({"caConvertConfig", "Corvane"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("result: -1"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFileBytes(dir_.path() / "Corvane" / "local.old"), before);
  // On Windows the setting comes back as it was written; the POSIX stand-in
  // reads the same bytes as its own page.
  const std::string setting = system_ ? std::string(c.setting) : Decode(Encode(c.setting, c.page), Page());
  EXPECT_EQ(ReadFileBytes(dir_.path() / "Corvane" / "local.xml"),
            "<config>\r\n <nick>" + setting + "</nick>\r\n</config>\r\n");
}

TEST_P(CodePageEndToEnd, NarrowErrorLinesCarryTheSystemTextInTheSystemsPage) {
  const LocaleCase& c = GetParam();
  // A folder where local.xml should be: it cannot be opened for reading,
  // which the narrow line "caConvertConfig: _tfopen_s" reports with the
  // system's text of error 5.
  fs::create_directories(dir_.path() / "Corvane" / "local.xml");
  auto r = Run({"caConvertConfig", "Corvane"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A folder without local.xml: the wide line "caConvertConfigW: _wstat"
  // keeps only the characters up to U+00FF of the same kind of text.
  fs::create_directories(dir_.path() / "Empty");
  r = Run({"caConvertConfig", "Empty"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const std::string accessDenied = system_ ? c.accessDenied : kPosixAccessDenied;
  const std::string fileNotFound = system_ ? c.fileNotFound : kPosixFileNotFound;
  const std::string narrow = TextMode("ERROR: caConvertConfig: _tfopen_s : 5 : " + Encode(accessDenied, Page()) + "\n");
  const std::string log = Log();
  EXPECT_NE(log.find(narrow), std::string::npos) << "want: " << narrow << "\nlog:\n" << log;
  const std::string separator(1, system_ ? '\\' : '/');
  const std::string wide = TextMode("ERROR: caConvertConfigW: _wstat Empty" + separator + "local.xml : 2 : " +
                                    WideLineBytes(fileNotFound) + "\n");
  EXPECT_NE(log.find(wide), std::string::npos) << "want: " << wide << "\nlog:\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Locales, CodePageEndToEnd, testing::ValuesIn(kLocales), [](const auto& row) {
  std::string name = row.param.locale;
  return name.substr(0, name.find('.'));
});

}  // namespace
