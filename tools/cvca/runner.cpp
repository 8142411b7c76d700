// cvca: the engine stand-in. Loads the custom-action library at run time and
// calls its exports through their symbols, one call per command line or per
// script line, in the current directory, exactly as an installer engine does.
#include "tools/cvca/runner.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/utf.h"
#include "cvca/build_config.h"
#include "frame/export_table.h"
#include "tools/cvca/library.h"

namespace cvca::runner {
namespace {

// Exit status for bad arguments; Invoke also uses it when an export has no calling shape.
constexpr int kUsageError = 2;
// 1 << 20 = 1048576 wide characters is the largest capacity Prepare accepts for a 'b' parameter.
constexpr std::int32_t kMaxBufferCapacity = 1 << 20;

const char kUsage[] =
    "usage: cvca EXPORT [ARG...]      call one export of the custom-action library\n"
    "       cvca --script FILE        call one export per line of FILE, in one process\n"
    "       cvca --list               list the exports and their parameters\n"
    "       cvca --help               show this text\n"
    "\n"
    "Text parameters take the argument as UTF-8 (converted to UTF-16 for wide\n"
    "parameters); the literal --null passes an absent pointer. Integer parameters\n"
    "take decimal or 0x-hex. caExtractAffiliateW takes one argument, the buffer\n"
    "capacity in wide characters, and prints 'buffer: TEXT' after the call.\n"
    "Each call prints 'result: N'. Script lines hold the export and its arguments\n"
    "separated by blanks; double quotes group; blank lines and lines starting\n"
    "with '#' are skipped. The library is loaded from beside this program\n"
    "(or from CVCA_LIBRARY when that is set).\n"
    "Exit status: 0 once the exports were called, 1 when the library cannot be\n"
    "loaded, 2 for a usage error.\n";

// Names the parameter letters of an export for --list; unknown letters print as '?'.
const char* KindName(char kind) {
  switch (kind) {
    case 'w': return "wide";
    case 'n': return "utf8";
    case 'i': return "int";
    case 'b': return "buffer-capacity";
    default: return "?";
  }
}

// Expects at least one token, the export name; ParseScript skips empty lines, and RunnerMain
// rejects an empty command line before calling. Arguments are converted in parameter order into
// the wide, narrow and integer lists, so the second 'w' letter becomes wide[1], which is where
// Invoke looks for it.
std::optional<Call> Prepare(const std::vector<Token>& tokens, std::string& error) {
  Call call;
  call.info = FindExport(tokens[0].text);
  if (call.info == nullptr) {
    error = "unknown export '" + tokens[0].text + "' (cvca --list shows them)";
    return std::nullopt;
  }
  const std::string_view params = call.info->params;
  if (tokens.size() - 1 != params.size()) {
    error = std::string(call.info->name) + " takes " + std::to_string(params.size()) + " argument(s), got " +
            std::to_string(tokens.size() - 1);
    return std::nullopt;
  }
  for (std::size_t k = 0; k < params.size(); ++k) {
    const Token& token = tokens[k + 1];
    // Only an unquoted --null means absent, so a script can pass the literal text as "--null".
    // Command-line tokens are never marked quoted.
    const bool absent = token.text == "--null" && !token.quoted;
    switch (params[k]) {
      case 'w':
        call.wide.push_back(absent ? std::nullopt : std::optional<std::u16string>(Utf8ToUtf16(token.text)));
        break;
      case 'n':
        call.narrow.push_back(absent ? std::nullopt : std::optional<std::string>(token.text));
        break;
      case 'i':
      case 'b': {
        const auto value = ParseInteger(token.text);
        if (!value) {
          error = std::string(call.info->name) + ": argument " + std::to_string(k + 1) + " '" + token.text +
                  "' is not a 32-bit integer";
          return std::nullopt;
        }
        if (params[k] == 'b') {
          // Values are parsed as 32-bit patterns, so the cast turns large ones negative:
          // 0xFFFFFFFF becomes -1 and is rejected here, as is -5.
          const auto capacity = static_cast<std::int32_t>(*value);
          if (capacity < 0 || capacity > kMaxBufferCapacity) {
            error = std::string(call.info->name) + ": buffer capacity must be 0.." + std::to_string(kMaxBufferCapacity);
            return std::nullopt;
          }
          call.capacity = capacity;
        } else {
          call.integers.push_back(*value);
        }
        break;
      }
    }
  }
  return call;
}

using Int = std::int32_t;
using Wide = const ExportChar*;
using Narrow = const char*;

// Views the UTF-16 text as the export's character type; an absent value passes a null pointer.
Wide W(const std::optional<std::u16string>& text) {
  return text ? reinterpret_cast<Wide>(text->c_str()) : nullptr;
}
Narrow N(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// Calls the export through its symbol with the signature its parameters name.
Int Invoke(void* symbol, const Call& c, std::u16string& bufferText) {
  // Chooses the function type by the exact parameter string, so each export shape needs its own
  // branch here; Prepare filled the argument lists in order.
  const std::string_view p = c.info->params;
  if (p == "w") return reinterpret_cast<Int(CVCA_CALL*)(Wide)>(symbol)(W(c.wide[0]));
  if (p == "n") return reinterpret_cast<Int(CVCA_CALL*)(Narrow)>(symbol)(N(c.narrow[0]));
  if (p == "wi") return reinterpret_cast<Int(CVCA_CALL*)(Wide, std::uint32_t)>(symbol)(W(c.wide[0]), c.integers[0]);
  if (p == "wii") {
    return reinterpret_cast<Int(CVCA_CALL*)(Wide, std::uint32_t, std::uint32_t)>(symbol)(W(c.wide[0]), c.integers[0],
                                                                                      c.integers[1]);
  }
  if (p == "www") {
    return reinterpret_cast<Int(CVCA_CALL*)(Wide, Wide, Wide)>(symbol)(W(c.wide[0]), W(c.wide[1]), W(c.wide[2]));
  }
  if (p == "nnn") {
    return reinterpret_cast<Int(CVCA_CALL*)(Narrow, Narrow, Narrow)>(symbol)(N(c.narrow[0]), N(c.narrow[1]),
                                                                           N(c.narrow[2]));
  }
  if (p == "wwww") {
    // The last argument is writable: the action may change it in place.
    std::optional<std::u16string> last = c.wide[3];
    // The change lands in a local copy of the argument, so the const Call is untouched and the
    // changed text is neither shown nor kept.
    ExportChar* writable = last ? reinterpret_cast<ExportChar*>(last->data()) : nullptr;
    return reinterpret_cast<Int(CVCA_CALL*)(Wide, Wide, Wide, ExportChar*)>(symbol)(W(c.wide[0]), W(c.wide[1]),
                                                                                   W(c.wide[2]), writable);
  }
  if (p == "b") {
    // For capacity 4 the vector has five zeroed elements, while the export is told 4.
    std::vector<ExportChar> buffer(static_cast<std::size_t>(c.capacity) + 1, 0);  // one spare, never passed on
    const Int result = reinterpret_cast<Int(CVCA_CALL*)(ExportChar*, Int)>(symbol)(buffer.data(), c.capacity);
    // The text is everything before the first zero; if the action filled the whole buffer without
    // a zero, it is at most capacity characters.
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(c.capacity) && buffer[n] != 0) ++n;
    bufferText.assign(reinterpret_cast<const char16_t*>(buffer.data()), n);
    return result;
  }
  // An unknown shape ends the whole process with status 2, even partway through a script whose
  // earlier calls already ran.
  std::fprintf(stderr, "cvca: no calling shape for parameters '%.*s'\n", static_cast<int>(p.size()), p.data());
  std::exit(kUsageError);
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushing after each write keeps the results in order with the error text written to stderr.
  std::fflush(stdout);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "cvca: %s\n", message.c_str());
  std::fprintf(stderr, "Try 'cvca --help'.\n");
  return kUsageError;
}

// Prints one line per export; for example, an export with parameters "wi" prints its name followed
// by 'wide int'.
int ListExports() {
  for (const auto& info : kExports) {
    std::string line(info.name);
    for (const char kind : info.params) line += std::string(" ") + KindName(kind);
    Print(line + "\n");
  }
  return 0;
}

// Loads the library once and runs every call against it in order. A missing symbol stops the run
// at that call with status 1, after the earlier calls have run.
int RunCalls(const std::vector<Call>& calls) {
  std::string error;
  const char* fromEnvironment = std::getenv("CVCA_LIBRARY");
  // An empty CVCA_LIBRARY counts as unset.
  const std::string path = fromEnvironment != nullptr && *fromEnvironment != 0 ? fromEnvironment : DefaultLibraryPath();
  auto library = LoadLibraryFile(path, error);
  if (!library) {
    std::fprintf(stderr, "cvca: cannot load %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  for (const Call& call : calls) {
    const std::string name(call.info->name);
    void* symbol = library->Symbol(name.c_str());
    if (symbol == nullptr) {
      std::fprintf(stderr, "cvca: %s does not export %s\n", path.c_str(), name.c_str());
      return 1;
    }
    std::u16string bufferText;
    const Int result = Invoke(symbol, call, bufferText);
    // Only the buffer export prints the text left in its buffer, and it does so before the result.
    if (call.info->params == "b") Print("buffer: " + Utf16ToUtf8(bufferText) + "\n");
    Print("result: " + std::to_string(result) + "\n");
  }
  return 0;
}

// The whole script is parsed before the library is loaded, so one bad line means no export is
// called.
int RunScript(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return UsageError("cannot read script " + file);
  std::string error;
  const auto calls = ParseScript(in, file, error);
  if (!calls) return UsageError(error);
  return RunCalls(*calls);
}

}  // namespace

// Line numbers count every line read, skipped ones included, so an error points at the file line.
// A trailing carriage return is dropped so that CRLF scripts parse the same.
std::optional<std::vector<Call>> ParseScript(std::istream& in, const std::string& name, std::string& error) {
  std::vector<Call> calls;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string reason;
    auto tokens = SplitLine(line, reason);
    // A comment is a line whose first token is unquoted and starts with '#'; a quoted "#x" is
    // taken as an export name. If the split failed, the line falls through to the error with the
    // split's reason.
    if (tokens && (tokens->empty() || (!(*tokens)[0].quoted && (*tokens)[0].text.rfind('#', 0) == 0))) continue;
    std::optional<Call> call;
    if (tokens) call = Prepare(*tokens, reason);
    if (!call) {
      error = name + ":" + std::to_string(number) + ": " + reason;
      return std::nullopt;
    }
    call->line = number;
    calls.push_back(std::move(*call));
  }
  return calls;
}

// Quotes may start and stop inside a token: a"b c"d gives the single token 'ab cd', marked quoted.
// An empty pair "" gives an empty quoted token. Outside quotes, a backslash is an ordinary
// character.
std::optional<std::vector<Token>> SplitLine(const std::string& line, std::string& error) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    Token token;
    bool inQuotes = false;
    while (i < line.size() && (inQuotes || (line[i] != ' ' && line[i] != '\t'))) {
      const char c = line[i++];
      if (c == '"') {
        inQuotes = !inQuotes;
        token.quoted = true;
      } else if (c == '\\' && inQuotes && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
        token.text.push_back(line[i++]);
      } else {
        token.text.push_back(c);
      }
    }
    if (inQuotes) {
      error = "unterminated double quote";
      return std::nullopt;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// Accepts an optional leading '-' and a 0x prefix followed by at least one digit. "0x" alone is
// read as decimal and fails at the 'x'; a '+' sign is not accepted.
std::optional<std::uint32_t> ParseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const bool negative = text[0] == '-';
  std::string digits = negative ? text.substr(1) : text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // The check runs after every digit, so the 64-bit accumulator never overflows, however long
    // the text.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (negative) {
    // Negatives reach down to -2147483648 and wrap to their 32-bit pattern: -1 gives 0xFFFFFFFF,
    // and -0x80000000 gives 0x80000000.
    if (value > 0x80000000ull) return std::nullopt;
    return static_cast<std::uint32_t>(0 - value);
  }
  return static_cast<std::uint32_t>(value);
}

// Options are recognised only as the first argument. Otherwise the first argument is the export
// name and the rest are its arguments, run as a single call.
int RunnerMain(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("no export given");
  const std::string& first = args[0];
  if (first == "--help" || first == "-h") {
    Print(kUsage);
    return 0;
  }
  if (first == "--list") {
    if (args.size() != 1) return UsageError("--list takes no arguments");
    return ListExports();
  }
  if (first == "--script") {
    if (args.size() != 2) return UsageError("--script takes one FILE");
    return RunScript(args[1]);
  }
  // Any other first argument starting with -- is rejected rather than looked up as an export.
  if (first.rfind("--", 0) == 0) return UsageError("unknown option " + first);
  std::vector<Token> tokens;
  for (const auto& arg : args) tokens.push_back(Token{arg, false});
  std::string error;
  auto call = Prepare(tokens, error);
  if (!call) return UsageError(error);
  return RunCalls({std::move(*call)});
}

}  // namespace cvca::runner
